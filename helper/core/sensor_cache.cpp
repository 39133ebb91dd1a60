/*
 * Collects sensors and Bluetooth devices into new maps, then swaps both in under one short lock,
 * leaving the timing to the refresher.
 */
#include "helper/core/sensor_cache.h"

#include <utility>

#include "helper/core/bluetooth_merge.h"

namespace orrery::helper {

SensorCache::SensorCache(platform::RunLoop& loop, platform::WorkspaceEvents& workspace, Producers producers)
    : sensors_(std::make_shared<const SensorMap>()),
      bluetoothDevices_(std::make_shared<const DeviceMap>()),
      producers_(std::move(producers)),
      refresher_(loop, workspace, kRefreshInterval, [this](const SleepAwareRefresher::Done& done) {
          refresh();
          done();
      }) {
    // Started in the body, when every member is built, because start() runs the first refresh
    // before it returns.
    refresher_.start();
}

std::shared_ptr<const SensorMap> SensorCache::sensors() const {
    std::lock_guard lock(snapshotMutex_);
    return sensors_;
}

std::shared_ptr<const DeviceMap> SensorCache::bluetoothDevices() const {
    std::lock_guard lock(snapshotMutex_);
    return bluetoothDevices_;
}

void SensorCache::refresh() {
    // The producers run outside the lock, so a slow source does not delay a reader.
    std::shared_ptr<const SensorMap> sensors = producers_.collectSensors();
    const DeviceMap profiler = producers_.profilerDevices();
    const DeviceMap watch = producers_.watchDevices();
    auto devices = std::make_shared<const DeviceMap>(mergeBluetoothMaps(profiler, watch));
    {
        // One lock covers both swaps, but a reader that calls both getters locks twice and may get
        // maps of two refreshes.
        std::lock_guard lock(snapshotMutex_);
        sensors_.swap(sensors);
        bluetoothDevices_.swap(devices);
    }
    // The old maps (now in `sensors` and `devices`) are released after the lock, by whoever holds
    // them last.
}

}  // namespace orrery::helper
