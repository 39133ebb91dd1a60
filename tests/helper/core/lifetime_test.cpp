// Each refreshing object may be destroyed while its timers, observers, delayed reads and pending
// runs are still registered with longer-lived objects: nothing of it runs afterwards. (Under
// AddressSanitizer a callback that reached a destroyed object would also be reported as a
// use after free.)
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <memory>

#include "helper/bluetooth/bluetooth_monitor.h"
#include "helper/bluetooth/watch_battery_reader.h"
#include "helper/core/sensor_cache.h"
#include "platform/fakes/manual_events.h"
#include "platform/fakes/recording_app_launcher.h"
#include "platform/fakes/virtual_run_loop.h"
#include "tests/support/temporary_folder.h"

namespace orrery::helper {
namespace {

class DestroyedRefreshingObject : public ::testing::Test {
protected:
    // Everything the event sources and the loop could still deliver.
    void deliverEverything() {
        events.sendWillSleep();
        events.sendDidWake();
        events.sendDeviceConnected();
        events.sendDevicePaired();
        loop.advance(1000.0);
    }

    fakes::VirtualRunLoop loop;
    fakes::ManualEvents events;
};

TEST_F(DestroyedRefreshingObject, CacheStopsRefreshing) {
    int collections = 0;
    auto cache = std::make_unique<SensorCache>(loop, events,
                                               SensorCache::Producers{[&] {
                                                                          ++collections;
                                                                          return std::make_shared<const SensorMap>();
                                                                      },
                                                                      [] { return DeviceMap{}; }, [] { return DeviceMap{}; }});
    loop.advance(5.0);
    ASSERT_EQ(collections, 2);
    cache.reset();
    deliverEverything();
    EXPECT_EQ(collections, 2);
    EXPECT_EQ(loop.pendingTimers(), 0u) << "its timer is cancelled";
}

TEST_F(DestroyedRefreshingObject, MonitorIgnoresEventsTimersAndALateCompletion) {
    int runs = 0;
    std::deque<ProfilerRun::Completion> pending;
    auto monitor = std::make_unique<BluetoothMonitor>(loop, events, events, [&](ProfilerRun::Completion c) {
        ++runs;
        pending.push_back(std::move(c));
    });
    ASSERT_EQ(runs, 1);
    monitor.reset();
    deliverEverything();
    EXPECT_EQ(runs, 1);
    pending.front()({{"aa-bb", {{"batteryLevel", 1}}}});  // the run ends after its monitor
    EXPECT_EQ(loop.pendingTimers(), 0u);
}

TEST_F(DestroyedRefreshingObject, WatchReaderDropsItsPendingReadAndLaunchesNothingMore) {
    test::TemporaryFolder root("orrery-lifetime");
    const auto resources = root.path() / "Resources";
    std::filesystem::create_directories(resources / "ORYAppleWatchReporter.app");
    fakes::RecordingAppLauncher launcher;
    auto reader = std::make_unique<WatchBatteryReader>(loop, events, launcher, resources, root.path());
    ASSERT_EQ(launcher.launches.size(), 1u);
    ASSERT_EQ(loop.pendingTimers(), 2u) << "the 40 s timer and the read 5 s after the launch";
    reader.reset();
    deliverEverything();
    EXPECT_EQ(launcher.launches.size(), 1u);
}

}  // namespace
}  // namespace orrery::helper
