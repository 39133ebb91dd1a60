// The helper's cache: the sensor map and the Bluetooth map that clients are answered from, and the
// refresh that keeps them fresh every 5 seconds, pausing while the machine sleeps.
//
// Threads: everything but the two reads runs on the main run loop's thread. The reads come from
// the bus thread; each returns the map installed at that moment, whole (a lock is held only while
// the pointer is copied or swapped, never while a reply is built).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "common/lifetime.h"
#include "common/value.h"
#include "platform/run_loop.h"
#include "platform/workspace_events.h"

namespace orrery {

class ORYSMCHelperServer {
public:
    // What one refresh reads. Each is called on the main thread; a source with nothing to report
    // returns an empty map. The sensor map comes shared and is installed as it is: it is never
    // changed once returned, and the collector gets its storage back once the last reply lets go.
    struct Producers {
        std::function<std::shared_ptr<const SensorMap>()> collectSensors;
        std::function<DeviceMap()> profilerDevices;
        std::function<DeviceMap()> watchDevices;
    };
    static constexpr double kRefreshInterval = 5.0;

    // Registers for sleep and wake, runs the first refresh synchronously, then schedules the
    // repeating refresh on `runLoop`. Destroying the server cancels its timer; its observers then
    // do nothing.
    ORYSMCHelperServer(platform::RunLoop& runLoop, platform::WorkspaceEvents& workspace, Producers producers);
    ~ORYSMCHelperServer();
    ORYSMCHelperServer(const ORYSMCHelperServer&) = delete;
    ORYSMCHelperServer& operator=(const ORYSMCHelperServer&) = delete;

    // The process's instance, as the program's composition root installed it; created on first
    // use, on the main thread.
    static ORYSMCHelperServer& shared();

    // Thread-safe snapshots.
    [[nodiscard]] std::shared_ptr<const SensorMap> smcData() const;
    [[nodiscard]] std::shared_ptr<const DeviceMap> btData() const;
    // Install a new map whole.
    void replaceSmcData(SensorMap data);
    void replaceSmcData(std::shared_ptr<const SensorMap> data);
    void replaceBtData(DeviceMap data);

    void updateData();
    void workspaceWillSleep();
    void workspaceDidWakeUp();

    [[nodiscard]] bool isComputerSleeping() const { return isComputerSleeping_; }
    [[nodiscard]] bool isUpdating() const { return isUpdating_; }
    [[nodiscard]] std::optional<platform::RunLoop::TimerId> reloadTimer() const { return reloadTimer_; }

private:
    mutable std::mutex snapshotMutex_;
    std::shared_ptr<const SensorMap> smcData_;
    std::shared_ptr<const DeviceMap> btData_;
    bool isComputerSleeping_ = false;
    bool isUpdating_ = false;
    std::optional<platform::RunLoop::TimerId> reloadTimer_;
    Producers producers_;
    platform::RunLoop& runLoop_;
    Lifetime lifetime_;
};

}  // namespace orrery
