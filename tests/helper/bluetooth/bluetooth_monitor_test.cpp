// When the monitor runs the profiler, on virtual time with a profiler whose runs the test completes.
#include <gtest/gtest.h>

#include <deque>

#include "helper/bluetooth/bluetooth_monitor.h"
#include "platform/fakes/manual_events.h"
#include "platform/fakes/virtual_run_loop.h"

namespace orrery::helper {
namespace {

// Records each run started; the test completes them in order.
struct ScriptedProfiler {
    std::deque<ProfilerRun::Completion> pending;
    int started = 0;

    BluetoothMonitor::StartRun run() {
        return [this](ProfilerRun::Completion c) {
            ++started;
            pending.push_back(std::move(c));
        };
    }
    void complete(DeviceMap devices) {
        ASSERT_FALSE(pending.empty());
        auto c = std::move(pending.front());
        pending.pop_front();
        c(std::move(devices));
    }
};

const DeviceMap kMouse = {{"04-0c-ce-3c-d2-b8", {{"batteryLevel", 54}}}};
const DeviceMap kBuds = {{"30-d8-75-1f-20-02", {{"batteryLevelLeft", 79}, {"batteryLevelRight", 81}}}};

class MonitorTest : public testing::Test {
protected:
    fakes::VirtualRunLoop loop;
    fakes::ManualEvents events;
    fakes::ManualEvents& bluetooth = events;
    fakes::ManualEvents& workspace = events;
    ScriptedProfiler profiler;
    std::unique_ptr<BluetoothMonitor> make() {
        return std::make_unique<BluetoothMonitor>(loop, bluetooth, workspace, profiler.run());
    }
};

TEST_F(MonitorTest, CreationRunsOnceThenEvery120Seconds) {
    auto monitor = make();
    EXPECT_EQ(profiler.started, 1);
    EXPECT_TRUE(monitor->devices().empty());
    profiler.complete(kMouse);
    EXPECT_EQ(monitor->devices(), kMouse);

    loop.advance(119.999);
    EXPECT_EQ(profiler.started, 1);
    loop.advance(0.001);
    EXPECT_EQ(profiler.started, 2);
    profiler.complete(kBuds);
    loop.advance(120);
    EXPECT_EQ(profiler.started, 3);
    EXPECT_EQ(monitor->devices(), kBuds);
}

TEST_F(MonitorTest, TriggersDuringARunAreDroppedNotQueued) {
    auto monitor = make();
    bluetooth.sendDeviceConnected();
    bluetooth.sendDeviceConnected();
    bluetooth.sendDeviceConnected();
    bluetooth.sendDevicePaired();
    loop.advance(120);  // the timer tick too
    EXPECT_EQ(profiler.started, 1);
    profiler.complete(kMouse);
    loop.advance(1);
    EXPECT_EQ(profiler.started, 1);  // nothing was queued
    bluetooth.sendDeviceConnected();
    EXPECT_EQ(profiler.started, 2);
    profiler.complete(kMouse);
    bluetooth.sendDevicePaired();
    EXPECT_EQ(profiler.started, 3);
}

TEST_F(MonitorTest, SleepDropsTriggersAndWakeRunsAtOnce) {
    auto monitor = make();
    profiler.complete(kMouse);
    workspace.sendWillSleep();
    loop.advance(120);
    bluetooth.sendDeviceConnected();
    bluetooth.sendDevicePaired();
    EXPECT_EQ(profiler.started, 1);
    EXPECT_EQ(monitor->devices(), kMouse);  // sleeping keeps the last map
    workspace.sendDidWake();
    EXPECT_EQ(profiler.started, 2);
}

TEST_F(MonitorTest, RunInProgressAtSleepStillStoresItsMap) {
    auto monitor = make();
    workspace.sendWillSleep();
    profiler.complete(kBuds);
    EXPECT_EQ(monitor->devices(), kBuds);
    workspace.sendDidWake();
    EXPECT_EQ(profiler.started, 2);
    // A wake while a run is in progress leaves that run alone.
    workspace.sendWillSleep();
    workspace.sendDidWake();
    EXPECT_EQ(profiler.started, 2);
}

TEST_F(MonitorTest, EmptyResultEmptiesTheMapAndADisconnectedDeviceStaysUntilTheNextRun) {
    auto monitor = make();
    profiler.complete(kMouse);
    // The mouse disconnects: there is no event for that, so it stays until the timer's run.
    loop.advance(119);
    EXPECT_EQ(monitor->devices(), kMouse);
    loop.advance(1);
    EXPECT_EQ(monitor->devices(), kMouse);  // still running
    profiler.complete({});
    EXPECT_TRUE(monitor->devices().empty());
}

TEST_F(MonitorTest, CompletionAfterTheMonitorIsGoneIsDropped) {
    auto monitor = make();
    monitor.reset();
    profiler.complete(kMouse);  // must not touch the destroyed monitor
    bluetooth.sendDeviceConnected();
    workspace.sendDidWake();
    loop.advance(240);
    EXPECT_EQ(profiler.started, 1);
    EXPECT_EQ(loop.pendingTimers(), 0u);
}

}  // namespace
}  // namespace orrery::helper
