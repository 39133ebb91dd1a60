// The helper's cache: the sensor map and the Bluetooth map that clients are answered from, and the
// refresh that keeps them fresh every 5 seconds, pausing while the machine sleeps (see
// SleepAwareRefresher for the rules).
//
// Threads: everything but the two reads runs on the main run loop's thread. The reads come from
// the bus thread; each returns the map installed at that moment, whole (a lock is held only while
// the pointer is copied or swapped, never while a reply is built).
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "common/value.h"
#include "helper/core/refresher.h"
#include "platform/run_loop.h"
#include "platform/workspace_events.h"

namespace orrery::helper {

class SensorCache {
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

    // Registers for sleep and wake, runs the first refresh synchronously, then refreshes every
    // kRefreshInterval seconds on `loop`.
    SensorCache(platform::RunLoop& loop, platform::WorkspaceEvents& workspace, Producers producers);
    SensorCache(const SensorCache&) = delete;
    SensorCache& operator=(const SensorCache&) = delete;

    // Thread-safe snapshots: the sensor map and the merged Bluetooth map of the last refresh.
    [[nodiscard]] std::shared_ptr<const SensorMap> sensors() const;
    [[nodiscard]] std::shared_ptr<const DeviceMap> bluetoothDevices() const;

private:
    void refresh();

    mutable std::mutex snapshotMutex_;
    std::shared_ptr<const SensorMap> sensors_;
    std::shared_ptr<const DeviceMap> bluetoothDevices_;
    Producers producers_;
    SleepAwareRefresher refresher_;
};

}  // namespace orrery::helper
