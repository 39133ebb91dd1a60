// Profiler runs with real child processes: the simulated profiler of the sim bundle and profilers
// written by the test that crash, hang, print garbage or print 10 MB. Virtual time drives the time
// limit; the test waits in real time only for something that must happen (a child ending), waking
// the loop meanwhile as other work would, so that the runner looks at its children.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "tests/support/pump.h"
#include "tests/support/temporary_folder.h"
#include "common/settings.h"
#include "helper/bluetooth/bluetooth_monitor.h"
#include "helper/bluetooth/profiler_run.h"
#include "platform/bluetooth_profiler.h"
#include "platform/process_runner.h"
#include "platform/fakes/manual_events.h"
#include "platform/fakes/virtual_run_loop.h"

namespace orrery::helper {
namespace {

namespace fs = std::filesystem;

fs::path simProfiler() {
    return fs::path(ORRERY_BUNDLES_DIR) / "sim" / "OrreryPluginsManager.app" / "Contents" / "Library" / "LoginItems" /
           (std::string(HelperBundleIdentifier) + ".app") / "Contents" / "MacOS" / platform::kSimProfilerName;
}

fs::path machineFixture(const char* name) { return fs::path(ORRERY_SOURCE_DIR) / "fixtures" / "machines" / name; }

const DeviceMap kMac14_6 = {
    {"18-3f-70-72-c1-68", {{"batteryLevelCase", 68}, {"batteryLevelLeft", 100}, {"batteryLevelRight", 97}}},
    {"04-0c-ce-3c-d2-b8", {{"batteryLevel", 54}}}};

class ProfilerRunTest : public testing::Test {
protected:
    void SetUp() override {
        setenv("ORRERY_SIM_MACHINE", machineFixture("Mac14,6.json").c_str(), 1);
    }
    void TearDown() override {
        runner.reset();
        unsetenv("ORRERY_SIM_MACHINE");
    }

    fs::path script(const std::string& name, const std::string& body) {
        const fs::path path = dir / name;
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }

    ProfilerRun::Environment environment(std::optional<fs::path> profiler) {
        return ProfilerRun::Environment{loop, *runner, std::move(profiler)};
    }

    // Starts one run and counts its completions.
    void start(std::optional<fs::path> profiler) {
        ProfilerRun::start(environment(std::move(profiler)), [this](DeviceMap devices) {
            ++completions;
            completedOnThread = std::this_thread::get_id();
            result = std::move(devices);
        });
    }

    template <typename P>
    bool runUntil(P done) {
        return test::pumpUntil(loop, done, 10.0);
    }
    // The loop is woken (as an event or a request would) until `done`: the runner looks at its
    // children then.
    template <typename P>
    bool wakeUntil(P done) {
        return test::wakeUntil(loop, done, 10.0);
    }
    bool completed() {
        return wakeUntil([this] { return completions > 0; });
    }

    test::TemporaryFolder folder{"orrery-profiler"};
    const fs::path dir = folder.path();
    fakes::VirtualRunLoop loop;
    std::unique_ptr<platform::ProcessRunner> runner = platform::makeProcessRunner(loop);
    int completions = 0;
    std::thread::id completedOnThread;
    DeviceMap result = {{"sentinel", {}}};
};

TEST_F(ProfilerRunTest, SimulatedProfilerPrintsTheMachineReport) {
    ASSERT_TRUE(fs::exists(simProfiler())) << simProfiler();
    start(simProfiler());
    EXPECT_EQ(completions, 0);  // never inside the call
    ASSERT_TRUE(completed());
    EXPECT_EQ(result, kMac14_6);
    EXPECT_EQ(completedOnThread, std::this_thread::get_id());
    loop.advance(ProfilerRun::kTimeLimitSeconds * 2);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(runner->runningCount(), 0u);
}

TEST_F(ProfilerRunTest, MachineWithoutAReportGivesTheEmptyMap) {
    setenv("ORRERY_SIM_MACHINE", machineFixture("Mac16,10.json").c_str(), 1);
    start(simProfiler());
    ASSERT_TRUE(completed());
    EXPECT_TRUE(result.empty());
}

TEST_F(ProfilerRunTest, ProfilersThatFailCompleteOnceWithTheEmptyMap) {
    const std::string report = R"({"SPBluetoothDataType":[{"device_connected":[{"M":{"device_address":"AA:00:00:00:00:01","device_batteryLevelMain":"5%"}}]}]})";
    const std::vector<std::pair<std::string, std::optional<fs::path>>> cases = {
        {"missing executable", dir / "no-such-profiler"},
        {"no profiler on this platform", std::nullopt},
        {"not executable", [&] {
             const fs::path p = dir / "plain-file";
             std::ofstream(p) << "#!/bin/sh\n";
             return p;
         }()},
        {"prints nothing", script("silent", "exit 0")},
        {"prints garbage", script("garbage", "head -c 4096 /dev/urandom")},
        {"crashes half way", script("crash", "printf '%s' '" + report.substr(0, 40) + "'; kill -SEGV $$")},
        {"fails with a status and no report", script("fails", "echo 'cannot run' >&2; exit 3")},
        {"prints without end", script("endless", "exec yes")},
    };
    for (const auto& [name, profiler] : cases) {
        completions = 0;
        result = {{"sentinel", {}}};
        start(profiler);
        EXPECT_EQ(completions, 0) << name;
        ASSERT_TRUE(completed()) << name;
        EXPECT_TRUE(result.empty()) << name;
        loop.advance(ProfilerRun::kTimeLimitSeconds + platform::ProcessRunner::kGraceSeconds);
        EXPECT_EQ(completions, 1) << name;
    }
    EXPECT_EQ(runner->runningCount(), 0u);
}

TEST_F(ProfilerRunTest, OnlyTheOutputCountsNotTheExitStatus) {
    const std::string report = R"({"SPBluetoothDataType":[{"device_connected":[{"M":{"device_address":"AA:00:00:00:00:01","device_batteryLevelMain":"5%"}}]}]})";
    start(script("report-then-fail", "printf '%s' '" + report + "'; exit 1"));
    ASSERT_TRUE(completed());
    EXPECT_EQ(result, (DeviceMap{{"aa-00-00-00-00-01", {{"batteryLevel", 5}}}}));
}

TEST_F(ProfilerRunTest, HungProfilerIsStoppedAtTheTimeLimit) {
    // It prints a full report first: a stopped run still gives nothing.
    const std::string report = R"({"SPBluetoothDataType":[{"device_connected":[{"M":{"device_address":"AA:00:00:00:00:01","device_batteryLevelMain":"5%"}}]}]})";
    start(script("hangs", "printf '%s' '" + report + "'; exec sleep 1000"));
    loop.advance(ProfilerRun::kTimeLimitSeconds - 0.001);
    EXPECT_EQ(completions, 0);
    EXPECT_EQ(runner->runningCount(), 1u);
    loop.advance(0.001);  // SIGTERM
    ASSERT_TRUE(completed());
    EXPECT_TRUE(result.empty());
    EXPECT_EQ(runner->runningCount(), 0u);
}

TEST_F(ProfilerRunTest, ProfilerIgnoringTerminationIsKilled) {
    const fs::path ready = dir / "ready";
    start(script("stubborn", "exec python3 -c 'import signal, time\n"
                             "signal.signal(signal.SIGTERM, signal.SIG_IGN)\n"
                             "open(\"" + ready.string() + "\", \"w\").close()\n"
                             "time.sleep(1000)'"));
    // Wait until it ignores SIGTERM.
    ASSERT_TRUE(runUntil([&] { return fs::exists(ready); }));
    loop.advance(ProfilerRun::kTimeLimitSeconds);  // SIGTERM, ignored
    EXPECT_EQ(completions, 0);
    loop.advance(platform::ProcessRunner::kGraceSeconds);  // SIGKILL
    ASSERT_TRUE(completed());
    EXPECT_TRUE(result.empty());
}

TEST_F(ProfilerRunTest, TenMegabyteReport) {
    // Written by the profiler while it runs: it must not stall on its output. The padding is made
    // once, so the script starts two processes rather than two hundred on a busy machine.
    const fs::path generator = script("big", R"(
padding=$(head -c 104857 /dev/zero | tr '\0' 'x')
printf '{"SPBluetoothDataType":[{"device_connected":['
i=0
while [ $i -lt 100 ]; do
  printf '{"Mouse":{"device_address":"AA:BB:CC:00:00:%02X","device_batteryLevelMain":"%d%%","device_padding":"%s"}},' $i $i "$padding"
  i=$((i+1))
done
printf '{"Last":{"device_address":"AA:BB:CC:00:01:00","device_batteryLevelCase":"1%%"}}]}]}'
)");
    start(generator);
    ASSERT_TRUE(completed());
    ASSERT_EQ(result.size(), 101u);
    EXPECT_EQ(result.at("aa-bb-cc-00-00-63").at("batteryLevel"), Value(99));
    EXPECT_EQ(result.at("aa-bb-cc-00-01-00").at("batteryLevelCase"), Value(1));
}

// The monitor on real runs: every kind of failed run ends its run, so the next trigger is taken.
TEST_F(ProfilerRunTest, MonitorTakesTheNextTriggerAfterEveryKindOfFailedRun) {
    fakes::ManualEvents bluetooth;
    fs::path profiler = dir / "profiler";
    int runs = 0, ended = 0;
    BluetoothMonitor monitor(loop, bluetooth, bluetooth, [&](ProfilerRun::Completion c) {
        ++runs;
        ProfilerRun::start(environment(profiler), [&, c = std::move(c)](DeviceMap devices) {
            c(std::move(devices));
            ++ended;
        });
    });
    auto runEnded = [&] { return wakeUntil([&] { return ended == runs; }); };
    // The first run: the profiler does not exist.
    ASSERT_TRUE(runEnded());
    EXPECT_TRUE(monitor.devices().empty());

    fs::copy_file(simProfiler(), profiler);
    bluetooth.sendDeviceConnected();
    EXPECT_EQ(runs, 2);
    ASSERT_TRUE(runEnded());
    EXPECT_EQ(monitor.devices(), kMac14_6);

    // The profiler now hangs; the device disconnects meanwhile and stays until a run succeeds.
    fs::remove(profiler);
    script("profiler", "exec sleep 1000");
    bluetooth.sendDevicePaired();
    EXPECT_EQ(runs, 3);
    bluetooth.sendDeviceConnected();
    EXPECT_EQ(runs, 3);
    loop.advance(ProfilerRun::kTimeLimitSeconds);
    ASSERT_TRUE(runEnded());
    EXPECT_TRUE(monitor.devices().empty());

    // It crashes.
    fs::remove(profiler);
    script("profiler", "kill -SEGV $$");
    bluetooth.sendDeviceConnected();
    EXPECT_EQ(runs, 4);
    ASSERT_TRUE(runEnded());
    bluetooth.sendDeviceConnected();
    EXPECT_EQ(runs, 5);
    ASSERT_TRUE(runEnded());
}

}  // namespace
}  // namespace orrery::helper
