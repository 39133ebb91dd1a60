/*
 * Runs a repeating cycle: find the reporter application, launch it, wait, then read its file into
 * the device map. The timer and the wake event both enter through updateData, where the sleeping
 * and updating flags decide whether a cycle may start. The updating flag stays set from launch
 * until the delayed read, so cycles do not overlap.
 */
#include "helper/bluetooth/ory_bluetooth_apple_watch.h"

#include <algorithm>
#include <vector>

#include "common/process_instance.h"
#include "common/watch_file.h"
#include "helper/bluetooth/watch_file_parse.h"
#include "platform/files.h"
#include "platform/memory.h"

namespace orrery {

ORYBluetoothAppleWatch::ORYBluetoothAppleWatch(platform::RunLoop& runLoop, platform::WorkspaceEvents& workspace,
                                               platform::AppLauncher& launcher,
                                               std::optional<std::filesystem::path> helperResources,
                                               std::optional<std::filesystem::path> container,
                                               std::function<void()> provisionContainer)
    : runLoop_(runLoop), launcher_(launcher), helperResources_(std::move(helperResources)),
      container_(std::move(container)), provisionContainer_(std::move(provisionContainer)) {
    workspace.addDidWakeObserver(lifetime_.guard([this] { workspaceDidWakeUp(); }));
    workspace.addWillSleepObserver(lifetime_.guard([this] { workspaceWillSleep(); }));
    // The first cycle runs at once; the timer's first call comes only after a full interval.
    if (!reloadTimer_) {
        updateData();
        reloadTimer_ = runLoop_.scheduleRepeating(kReloadInterval, lifetime_.guard([this] { updateData(); }));
    }
}

ORYBluetoothAppleWatch::~ORYBluetoothAppleWatch() {
    if (reloadTimer_) runLoop_.cancel(*reloadTimer_);
}

ORYBluetoothAppleWatch& ORYBluetoothAppleWatch::shared() { return ProcessInstance<ORYBluetoothAppleWatch>::get(); }

void ORYBluetoothAppleWatch::updateData() {
    if (isComputerSleeping_ || isUpdating_) return;
    isUpdating_ = true;
    const auto app = reporterAppURL();
    if (!app) {
        // Cleared here because no read is posted on this path; left set, it would block every
        // later cycle.
        isUpdating_ = false;
        return;
    }
    if (provisionContainer_) provisionContainer_();
    launcher_.openApplication(*app);
    runLoop_.postAfter(kReadDelay, lifetime_.guard([this] {
        readWatchFile();
        isUpdating_ = false;
    }));
}

void ORYBluetoothAppleWatch::workspaceWillSleep() { isComputerSleeping_ = true; }

// If a read from before the sleep is still pending, isUpdating_ is still set and this wake starts
// no new launch.
void ORYBluetoothAppleWatch::workspaceDidWakeUp() {
    isComputerSleeping_ = false;
    updateData();
}

std::optional<std::filesystem::path> ORYBluetoothAppleWatch::reporterAppURL() const {
    if (!helperResources_) return std::nullopt;
    std::error_code ec;
    std::vector<std::filesystem::path> apps;
    // With the error code, a folder that cannot be opened gives an empty range instead of an
    // exception, and so no application.
    for (const auto& entry : std::filesystem::directory_iterator(*helperResources_, ec)) {
        if (entry.path().extension() == ".app") apps.push_back(entry.path());
    }
    if (apps.empty()) return std::nullopt;
    // Directory order is unspecified; taking the smallest path makes the choice repeatable.
    return *std::min_element(apps.begin(), apps.end());
}

std::optional<std::filesystem::path> ORYBluetoothAppleWatch::watchFileURL() const {
    return watchFileLocation(container_);
}

void ORYBluetoothAppleWatch::readWatchFile() {
    const auto location = watchFileURL();
    if (!location) return;
    // Declared outside the block so that the size outlives the bytes, which are freed at the
    // closing brace.
    std::size_t size = 0;
    {
        const auto bytes = platform::readFile(*location, kWatchFileMaxBytes);
        if (!bytes) return;
        size = bytes->size();
        if (auto devices = parseWatchFile(*bytes)) systemBlueToothDictionary_ = std::move(*devices);
    }
    platform::releaseMemoryAfter(size);  // the file's bytes and its parse are freed by now
}

}  // namespace orrery
