// Each refreshing object may be destroyed while its timers, observers, delayed reads and pending
// runs are still registered with longer-lived objects: nothing of it runs afterwards. (Under
// AddressSanitizer a callback that reached a destroyed object would also be reported as a
// use after free.)
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <memory>

#include "helper/bluetooth/ory_bluetooth_apple_watch.h"
#include "helper/bluetooth/ory_bluetooth_sys_profile.h"
#include "helper/core/ory_smc_helper_server.h"
#include "platform/fakes/manual_bluetooth_events.h"
#include "platform/fakes/manual_workspace_events.h"
#include "platform/fakes/recording_app_launcher.h"
#include "platform/fakes/virtual_run_loop.h"
#include "tests/support/temporary_folder.h"

namespace orrery {
namespace {

class DestroyedRefreshingObject : public ::testing::Test {
protected:
    // Everything the event sources and the loop could still deliver.
    void deliverEverything() {
        workspace.sendWillSleep();
        workspace.sendDidWake();
        bluetooth.sendDeviceConnected();
        bluetooth.sendDevicePaired();
        loop.advance(1000.0);
    }

    fakes::VirtualRunLoop loop;
    fakes::ManualWorkspaceEvents workspace;
    fakes::ManualBluetoothEvents bluetooth;
};

TEST_F(DestroyedRefreshingObject, ServerStopsRefreshing) {
    int collections = 0;
    auto server = std::make_unique<ORYSMCHelperServer>(
        loop, workspace,
        ORYSMCHelperServer::Producers{[&] {
                                          ++collections;
                                          return std::make_shared<const SensorMap>();
                                      },
                                      [] { return DeviceMap{}; }, [] { return DeviceMap{}; }});
    loop.advance(5.0);
    ASSERT_EQ(collections, 2);
    server.reset();
    deliverEverything();
    EXPECT_EQ(collections, 2);
    EXPECT_EQ(loop.pendingTimers(), 0u) << "its timer is cancelled";
}

TEST_F(DestroyedRefreshingObject, MonitorIgnoresEventsTimersAndALateCompletion) {
    int runs = 0;
    std::deque<TQBluetoothSysProfile::Completion> pending;
    auto monitor = std::make_unique<ORYBluetoothSysProfile>(loop, bluetooth, workspace,
                                                            [&](TQBluetoothSysProfile::Completion c) {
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
    auto reader = std::make_unique<ORYBluetoothAppleWatch>(loop, workspace, launcher, resources, root.path());
    ASSERT_EQ(launcher.launches.size(), 1u);
    ASSERT_EQ(loop.pendingTimers(), 2u) << "the 40 s timer and the read 5 s after the launch";
    reader.reset();
    deliverEverything();
    EXPECT_EQ(launcher.launches.size(), 1u);
}

}  // namespace
}  // namespace orrery
