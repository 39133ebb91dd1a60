// The helper's objects, built in start-up order from the platform services they use: the
// controller connection, the sensor collector, the Bluetooth monitor (which starts its first
// profiler run), the watch battery reader (which launches the reporter) and last the sensor cache
// (whose first refresh collects the sensors and reads the two Bluetooth sources). They end in the
// reverse order, the cache first.
//
// A Helper holds no process-wide state: the program's entry builds one on its stack, and a test may
// build as many independent helpers as it likes, each on its own platform services.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "helper/bluetooth/bluetooth_monitor.h"
#include "helper/bluetooth/watch_battery_reader.h"
#include "helper/core/sensor_cache.h"
#include "helper/smc/sensor_collector.h"
#include "helper/smc/smc.h"

namespace orrery::platform {
class AppLauncher;
class BluetoothEvents;
class HIDEventSystem;
class KernelValues;
class ProcessRunner;
class RunLoop;
class SMCUserClient;
class WorkspaceEvents;
}  // namespace orrery::platform

namespace orrery::helper {

// The platform services a Helper is built on. Everything referred to must outlive the Helper.
struct HelperPlatform {
    platform::RunLoop& loop;
    platform::WorkspaceEvents& workspace;
    platform::BluetoothEvents& bluetooth;
    platform::AppLauncher& launcher;
    // Runs the Bluetooth profiler; its children are watched on `loop`.
    platform::ProcessRunner& processRunner;
    // The controller's user client, owned by the controller connection from then on.
    std::unique_ptr<platform::SMCUserClient> smcClient;
    platform::HIDEventSystem& hid;
    // Read once, while the sensor collector is built.
    const platform::KernelValues& kernel;
    // The Bluetooth profiler; absent when the platform has none (every run then finds no device).
    std::optional<std::filesystem::path> profilerPath;
    // The helper bundle's resources folder, where the reporter lies; absent outside a bundle.
    std::optional<std::filesystem::path> helperResourcesPath;
    // The shared group container, where the reporter leaves its file; absent when there is none.
    std::optional<std::filesystem::path> containerPath;
    // Creates the container where it is missing; run before each launch of the reporter.
    std::function<void()> provisionContainer;
};

struct Helper {
    // Builds every member, in the order below, on the loop's thread.
    explicit Helper(HelperPlatform platform);
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

    Smc controller;
    SensorCollector collector;
    BluetoothMonitor bluetoothMonitor;
    WatchBatteryReader watchReader;
    SensorCache cache;
};

}  // namespace orrery::helper
