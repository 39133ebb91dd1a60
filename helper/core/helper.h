// The helper's objects, built in start-up order from the platform services they use: the hold on
// launches, the controller connection, the sensor collector, the Bluetooth monitor (which asks for
// its first profiler run), the battery provider (which shows each run's earbud levels through the
// platform's battery outlet), the watch battery reader (which asks for the reporter's launch), the
// sensor cache (whose first refresh collects the sensors and reads the two Bluetooth sources) and
// last the source diagnostics (which say what the helper found, once the controller has been
// opened). They end in the reverse order.
//
// No child process is started while they are built: the profiler run and the reporter launch they
// ask for wait in the hold for the loop's first turn, which in the program comes once clients are
// let in. The first refresh does not wait for either: what a run or a launch brings arrives later,
// on the loop, as it always did.
//
// A Helper holds no process-wide state: the program's entry builds one on its stack, and a test may
// build as many independent helpers as it likes, each on its own platform services.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "common/lifetime.h"
#include "helper/bluetooth/battery_provider.h"
#include "helper/bluetooth/bluetooth_monitor.h"
#include "helper/bluetooth/watch_battery_reader.h"
#include "helper/core/diagnostics.h"
#include "helper/core/sensor_cache.h"
#include "platform/data_sources.h"
#include "platform/helper_events.h"
#include "helper/smc/sensor_collector.h"
#include "helper/smc/smc.h"
#include "platform/app_launcher.h"

namespace orrery::platform {
class HIDEventSystem;
class KernelValues;
class ProcessRunner;
class RunLoop;
class SMCUserClient;
}  // namespace orrery::platform

namespace orrery::helper {

// The platform services a Helper is built on. Everything referred to must outlive the Helper.
struct HelperPlatform {
    platform::RunLoop& loop;
    // Sleep and wake, Bluetooth events, the battery outlet and what is known of BlueZ.
    platform::HelperEvents& events;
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
    // The data sources as they are now (platform::probeDataSources): asked at start and after each
    // profiler run. Empty: nothing is probed.
    std::function<platform::SourceFacts()> probeSources;
    // Where the diagnostics' lines go (standard error in the program). Empty: nowhere.
    SourceDiagnostics::Say say;
};

// The hold on launches: a launch asked for before the loop's first turn waits for it (all of them
// go then, in the order asked); from then on a launch goes at once. It is also the launcher the
// watch battery reader is given, so the reporter's launches pass through it too.
class LaunchHold final : public platform::AppLauncher {
public:
    // `loop` and `launcher` must outlive this.
    LaunchHold(platform::RunLoop& loop, platform::AppLauncher& launcher);
    LaunchHold(const LaunchHold&) = delete;
    LaunchHold& operator=(const LaunchHold&) = delete;

    void launch(std::function<void()> start);
    void openApplication(const std::filesystem::path& appBundle) override;

private:
    platform::AppLauncher& launcher_;
    bool released_ = false;
    std::vector<std::function<void()>> held_;
    Lifetime lifetime_;
};

struct Helper {
    // Builds every member, in the order below, on the loop's thread.
    explicit Helper(HelperPlatform platform);
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

    // The facts of every source, the controller's key count included.
    [[nodiscard]] platform::SourceFacts probeSources();

    std::function<platform::SourceFacts()> probe;
    LaunchHold launches;
    Smc controller;
    SensorCollector collector;
    BluetoothMonitor bluetoothMonitor;
    BatteryProvider batteryProvider;
    WatchBatteryReader watchReader;
    SensorCache cache;
    SourceDiagnostics diagnostics;
};

}  // namespace orrery::helper
