// The watch battery reader: launches the watch reporter at start, every 40 seconds and on wake,
// and reads the file it writes 5 seconds after each launch. Pauses while the machine sleeps.
//
// Every failure (no reporter in the bundle, no container, no file, a file that is not a map of
// objects) leaves the last good map in place. Runs entirely on the main run loop's thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include "common/lifetime.h"
#include "common/value.h"
#include "platform/app_launcher.h"
#include "platform/run_loop.h"
#include "platform/workspace_events.h"

namespace orrery {

class ORYBluetoothAppleWatch {
public:
    static constexpr double kReloadInterval = 40.0;
    static constexpr double kReadDelay = 5.0;

    // `helperResources`: the helper bundle's resources folder (absent outside a bundle);
    // `container`: the shared group container (absent when the platform reports none);
    // `provisionContainer`: run before each launch, so that a container removed while the helper
    // runs is there again for the reporter to write into.
    // Registers for sleep and wake, runs the first cycle, and schedules the 40-second timer.
    // Destroying the reader cancels its timer; its observers and a pending read then do nothing.
    ORYBluetoothAppleWatch(platform::RunLoop& runLoop, platform::WorkspaceEvents& workspace,
                           platform::AppLauncher& launcher, std::optional<std::filesystem::path> helperResources,
                           std::optional<std::filesystem::path> container,
                           std::function<void()> provisionContainer = {});
    ORYBluetoothAppleWatch(const ORYBluetoothAppleWatch&) = delete;
    ORYBluetoothAppleWatch& operator=(const ORYBluetoothAppleWatch&) = delete;
    ~ORYBluetoothAppleWatch();

    // The process's reader, as the program's composition root installed it.
    static ORYBluetoothAppleWatch& shared();

    void updateData();
    void workspaceWillSleep();
    void workspaceDidWakeUp();
    // The first application bundle at the top level of the helper's resources, by name.
    [[nodiscard]] std::optional<std::filesystem::path> reporterAppURL() const;
    void readWatchFile();
    [[nodiscard]] std::optional<std::filesystem::path> watchFileURL() const;

    [[nodiscard]] const DeviceMap& systemBlueToothDictionary() const { return systemBlueToothDictionary_; }
    [[nodiscard]] bool isComputerSleeping() const { return isComputerSleeping_; }
    [[nodiscard]] bool isUpdating() const { return isUpdating_; }

private:
    DeviceMap systemBlueToothDictionary_;
    bool isComputerSleeping_ = false;
    bool isUpdating_ = false;
    std::optional<platform::RunLoop::TimerId> reloadTimer_;

    platform::RunLoop& runLoop_;
    platform::AppLauncher& launcher_;
    std::optional<std::filesystem::path> helperResources_;
    std::optional<std::filesystem::path> container_;
    std::function<void()> provisionContainer_;
    Lifetime lifetime_;
};

}  // namespace orrery
