// The reporter application: one device query per launch, its map written to the watch battery
// file in the shared group container, then the application ends.
//
// It ends on every path: after writing, after failing to write (no container, a map that cannot
// be serialised, a missing "Library/Application Support" folder), and when the query has not
// finished within its time limit, in which case nothing is written. A failed or abandoned run
// leaves an older file exactly as it was: the new text is written to a temporary file beside it
// and renamed over it only once complete.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/lifetime.h"
#include "platform/mobile_device.h"
#include "platform/run_loop.h"
#include "watch_reporter/phone_query.h"

namespace orrery::watch_reporter {

// Past this many seconds the query is abandoned and the reporter ends without writing.
inline constexpr double kQueryTimeLimit = 20;

// The map as the file holds it: a pretty-printed JSON object, "{}" when empty. Keys and names that
// are not UTF-8 (a device name as the phone gives it) are written with U+FFFD in place of what is
// ill-formed: one odd name never costs the file its other devices.
std::string watchFileText(const DeviceBatteryMap& map);

class AppDelegate {
public:
    struct Environment {
        std::shared_ptr<platform::MobileDeviceFramework> framework;
        platform::RunLoop* mainLoop = nullptr;
        // The container of the shared application group, or absent.
        std::function<std::optional<std::filesystem::path>()> groupContainer;
        // Ends the application's event loop.
        std::function<void()> terminate;
        double queryTimeLimit = kQueryTimeLimit;
    };

    explicit AppDelegate(Environment environment);
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    void applicationDidFinishLaunching();
    void startWatchQuery();
    // Writes the map (when there is a place for it) and ends the application.
    void writeWatchFile(const DeviceBatteryMap& map);
    [[nodiscard]] std::optional<std::filesystem::path> watchFilePath() const;

    // True from the start of the query until its completion or its time limit.
    [[nodiscard]] bool queryOutstanding() const { return outstanding_; }
    [[nodiscard]] bool timedOut() const { return timedOut_; }
    // Why the watch file could not be written, once a write was attempted and failed.
    [[nodiscard]] const std::optional<std::string>& writeFailure() const { return writeFailure_; }

private:
    void terminate();

    Environment env_;
    bool outstanding_ = false;
    bool timedOut_ = false;
    bool terminated_ = false;
    std::optional<std::string> writeFailure_;
    std::optional<platform::RunLoop::TimerId> limitTimer_;
    Lifetime lifetime_;
};

}  // namespace orrery::watch_reporter
