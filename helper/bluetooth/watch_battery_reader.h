// The watch battery reader: launches the watch reporter at start, every 40 seconds and on wake,
// and reads the file it writes 5 seconds after each launch; a cycle runs from the launch to that
// read. Pauses while the machine sleeps (see SleepAwareRefresher).
//
// Every failure (no reporter in the bundle, no container, no file, a file that is not a map of
// objects) leaves the last good map in place. Runs entirely on the main run loop's thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include "common/lifetime.h"
#include "common/value.h"
#include "helper/core/refresher.h"
#include "platform/app_launcher.h"
#include "platform/run_loop.h"
#include "platform/workspace_events.h"

namespace orrery::helper {

class WatchBatteryReader {
public:
    static constexpr double kRefreshInterval = 40.0;
    static constexpr double kReadDelay = 5.0;

    // `helperResourcesPath`: the helper bundle's resources folder (absent outside a bundle);
    // `containerPath`: the shared group container (absent when the platform reports none);
    // `provisionContainer`: run before each launch, so that a container removed while the helper
    // runs is there again for the reporter to write into.
    // Registers for sleep and wake, runs the first cycle, and starts the 40-second timer.
    // Destroying the reader cancels its timer; its observers and a pending read then do nothing.
    WatchBatteryReader(platform::RunLoop& loop, platform::WorkspaceEvents& workspace, platform::AppLauncher& launcher,
                       std::optional<std::filesystem::path> helperResourcesPath,
                       std::optional<std::filesystem::path> containerPath, std::function<void()> provisionContainer = {});
    WatchBatteryReader(const WatchBatteryReader&) = delete;
    WatchBatteryReader& operator=(const WatchBatteryReader&) = delete;

    // The map of the last good file.
    [[nodiscard]] const DeviceMap& devices() const { return devices_; }

private:
    void cycle(SleepAwareRefresher::Done done);
    // The first application bundle at the top level of the helper's resources, by name. Looked up
    // once and kept while it is there, so a cycle reads no folder; looked up again when it has gone
    // (or none was found).
    [[nodiscard]] std::optional<std::filesystem::path> reporterAppPath();
    void readWatchFile();

    platform::RunLoop& loop_;
    platform::AppLauncher& launcher_;
    const std::optional<std::filesystem::path> helperResourcesPath_;
    const std::optional<std::filesystem::path> containerPath_;
    const std::function<void()> provisionContainer_;
    std::optional<std::filesystem::path> reporterApp_;
    DeviceMap devices_;
    SleepAwareRefresher refresher_;
    Lifetime lifetime_;
};

}  // namespace orrery::helper
