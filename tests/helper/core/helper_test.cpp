// Whole helpers, each built in this process on a simulated machine of its own with virtual time:
// the order in which the helper's objects start, the profiler and the reporter as the helper binds
// them, and helpers that share nothing.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/watch_file.h"
#include "helper/core/helper.h"
#include "platform/fakes/manual_events.h"
#include "platform/fakes/recording_app_launcher.h"
#include "platform/fakes/virtual_run_loop.h"
#include "platform/process_runner.h"
#include "platform/sim/hid_sensors.h"
#include "platform/sim/kernel_values.h"
#include "platform/sim/smc_client.h"
#include "tests/support/machine_files.h"
#include "tests/support/temporary_folder.h"

namespace orrery::helper {
namespace {

namespace fs = std::filesystem;

// What a helper did, in order.
using Steps = std::vector<std::string>;

// The machine's kernel values, noting the first read (the collector learns the machine while it is
// built).
class NotingKernelValues final : public platform::KernelValues {
public:
    NotingKernelValues(const sim::Machine& machine, Steps& steps) : values_(machine), steps_(steps) {}
    std::optional<std::string> text(std::string_view name) const override {
        note();
        return values_.text(name);
    }
    std::optional<std::int64_t> integer(std::string_view name) const override {
        note();
        return values_.integer(name);
    }

private:
    void note() const {
        if (!noted_) steps_.push_back("collector reads the kernel");
        noted_ = true;
    }
    sim::SimKernelValues values_;
    Steps& steps_;
    mutable bool noted_ = false;
};

// Starts no process: notes each run, which the test then ends with the output it chooses.
class ScriptedProcessRunner final : public platform::ProcessRunner {
public:
    struct Run {
        fs::path executable;
        std::vector<std::string> arguments;
        platform::ProcessOptions options;
        Completion completion;
    };

    explicit ScriptedProcessRunner(Steps& steps) : steps_(steps) {}
    void run(const fs::path& executable, const std::vector<std::string>& arguments, const platform::ProcessOptions& options,
             Completion completion) override {
        steps_.push_back("profiler run");
        runs.push_back({executable, arguments, options, std::move(completion)});
    }
    [[nodiscard]] std::size_t runningCount() const override { return runs.size(); }

    // The first pending run exits with `output`.
    void exit(std::string output) {
        ASSERT_FALSE(runs.empty());
        Run run = std::move(runs.front());
        runs.pop_front();
        run.completion({platform::ProcessResult::Ending::Exited, 0, std::move(output)});
    }

    std::deque<Run> runs;

private:
    Steps& steps_;
};

// One helper on a fixture machine, with the fakes it is built on. The reporter bundle lies in
// <folder>/Resources, the container is <folder>.
struct SimulatedHelper {
    explicit SimulatedHelper(const std::string& machineName)
        : machine(test::fixtureMachine(machineName)), hid(machine), kernel(machine, steps), runner(steps) {
        fs::create_directories(resources() / "ORYAppleWatchReporter.app");
        launcher.onLaunch = [this](const fs::path&) { steps.push_back("reporter launch"); };
        auto client = std::make_unique<sim::SimSMCUserClient>(machine);
        controller = client.get();
        controller->failExchangesWhere([this](const sim::SimSMCUserClient::Exchange& exchange) {
            if (exchange.number == 1) steps.push_back("first controller exchange");
            return false;
        });
        helper.emplace(HelperPlatform{
            .loop = loop,
            .events = events,
            .launcher = launcher,
            .processRunner = runner,
            .smcClient = std::move(client),
            .hid = hid,
            .kernel = kernel,
            .profilerPath = folder.path() / "profiler",
            .helperResourcesPath = resources(),
            .containerPath = folder.path(),
            .provisionContainer = {},
            .probeSources = [this] { return facts; },
            .say = [this](const std::string& line) { said.push_back(line); },
        });
        // The loop's first turn, which in the program comes once the service answers.
        stepsWhileBuilt = steps;
        loop.runPending();
    }

    fs::path resources() const { return folder.path() / "Resources"; }
    void writeWatchFile(const std::string& text) const {
        fs::create_directories(watchFileInContainer(folder.path()).parent_path());
        std::ofstream(watchFileInContainer(folder.path())) << text;
    }

    sim::Machine machine;
    test::TemporaryFolder folder{"orrery-helper"};
    Steps steps;
    Steps stepsWhileBuilt;  // what the helper did before the loop's first turn
    fakes::VirtualRunLoop loop;
    fakes::ManualEvents events;
    fakes::RecordingAppLauncher launcher;
    sim::SimHIDEventSystem hid;
    NotingKernelValues kernel;
    ScriptedProcessRunner runner;
    // What the platform's probe finds, and what the helper said.
    platform::SourceFacts facts = {
        {platform::kSourceSMC, {true, "simulated controller", ""}},
        {platform::kSourceHID, {false, "no HID services", "none to be had"}},
    };
    std::vector<std::string> said;
    sim::SimSMCUserClient* controller = nullptr;  // owned by the helper's controller connection
    std::optional<Helper> helper;                 // last: it ends first
};

TEST(Helper, ItsObjectsStartInDeclarationOrderAndTheCacheLast) {
    SimulatedHelper h("Mac14,6");
    // The collector is built on the controller connection, and the cache's first refresh is the
    // first use of the controller. The monitor's run and the reporter's launch, asked for in
    // between, start no process while the helper is built: they go on the loop's first turn, in
    // the order asked.
    EXPECT_EQ(h.stepsWhileBuilt, (Steps{"collector reads the kernel", "first controller exchange"}));
    EXPECT_EQ(h.steps, (Steps{"collector reads the kernel", "first controller exchange", "profiler run", "reporter launch"}));
    EXPECT_FALSE(h.helper->cache.sensors()->empty()) << "the first refresh collected the sensors";
    EXPECT_TRUE(h.helper->cache.bluetoothDevices()->empty()) << "neither Bluetooth source has delivered yet";

    // The profiler and the reporter as the helper binds them.
    ASSERT_EQ(h.runner.runs.size(), 1u);
    EXPECT_EQ(h.runner.runs[0].executable, h.folder.path() / "profiler");
    EXPECT_EQ(h.runner.runs[0].arguments, (std::vector<std::string>{"SPBluetoothDataType", "-json"}));
    EXPECT_EQ(h.runner.runs[0].options.timeLimitSeconds, ProfilerRun::kTimeLimitSeconds);
    EXPECT_EQ(h.runner.runs[0].options.maxOutputBytes, ProfilerRun::kMaxReportBytes);
    EXPECT_EQ(h.launcher.launches, (std::vector<fs::path>{h.resources() / "ORYAppleWatchReporter.app"}));

    h.steps.clear();
    h.loop.advance(SensorCache::kRefreshInterval);
    EXPECT_EQ(h.steps, Steps{}) << "later refreshes start no run and no reporter";

    // From the first turn on, a run goes at once: a device that connects starts one there and then.
    h.runner.exit("not a report");
    h.events.sendDeviceConnected();
    EXPECT_EQ(h.steps, Steps{"profiler run"});
    EXPECT_EQ(*h.helper->cache.sensors(), *h.helper->collector.collect()) << "the cache serves the collector's map";
}

TEST(Helper, TheCacheServesTheProfilersReportAndTheReportersFileMerged) {
    SimulatedHelper h("Mac14,6");
    ASSERT_TRUE(h.machine.bluetoothReport.has_value());
    h.runner.exit(*h.machine.bluetoothReport);
    h.writeWatchFile(R"({"5c-1d-d9-3a-7b-21": {"batteryLevel": 71, "isCharging": true, "name": "Watch"},
                         "04-0c-ce-3c-d2-b8": {"batteryLevel": 1, "isCharging": false, "name": "not the profiler's"}})");
    h.loop.advance(SensorCache::kRefreshInterval - 0.001);
    EXPECT_TRUE(h.helper->cache.bluetoothDevices()->empty()) << "the cache shows what its last refresh read";
    // At 5 s the reader reads the file (its read was scheduled before the cache's timer), then the
    // cache refreshes.
    h.loop.advance(0.001);
    const DeviceMap expected = {
        {"18-3f-70-72-c1-68", {{"batteryLevelCase", 68}, {"batteryLevelLeft", 100}, {"batteryLevelRight", 97}}},
        {"04-0c-ce-3c-d2-b8", {{"batteryLevel", 54}}},
        {"5c-1d-d9-3a-7b-21", {{"batteryLevel", 71}, {"isCharging", true}, {"name", "Watch"}}},
    };
    EXPECT_EQ(*h.helper->cache.bluetoothDevices(), expected);
}

TEST(Helper, HelpersShareNothing) {
    SimulatedHelper mac("Mac14,6");
    SimulatedHelper intel("MacBookPro11,1");
    EXPECT_NE(*mac.helper->cache.sensors(), *intel.helper->cache.sensors());
    EXPECT_EQ(mac.runner.runs.size(), 1u);
    EXPECT_EQ(intel.runner.runs.size(), 1u);

    mac.events.sendWillSleep();
    const auto macExchanges = mac.controller->exchangeCount();
    const auto intelExchanges = intel.controller->exchangeCount();
    mac.loop.advance(40.0);
    intel.loop.advance(40.0);
    EXPECT_EQ(mac.controller->exchangeCount(), macExchanges) << "asleep";
    EXPECT_EQ(mac.launcher.launches.size(), 1u);
    EXPECT_GT(intel.controller->exchangeCount(), intelExchanges) << "awake";
    EXPECT_EQ(intel.launcher.launches.size(), 2u);

    intel.events.sendWillSleep();
    intel.events.sendDidWake();
    intel.events.sendDeviceConnected();
    EXPECT_EQ(mac.launcher.launches.size(), 1u) << "another helper's wake is not this one's";
    EXPECT_EQ(mac.runner.runs.size(), 1u);
    mac.events.sendDidWake();
    EXPECT_EQ(mac.launcher.launches.size(), 2u);
    EXPECT_GT(mac.controller->exchangeCount(), macExchanges);
}

TEST(Helper, EachProfilerReportsEarbudLevelsReachTheBatteryOutlet) {
    SimulatedHelper h("Mac14,6");
    EXPECT_TRUE(h.events.shownBatteries().empty()) << "nothing before the first report";
    ASSERT_TRUE(h.machine.bluetoothReport.has_value());
    h.runner.exit(*h.machine.bluetoothReport);
    // The fixture's AirPods report left 100, right 97, case 68; the mouse's own level is not ours.
    const std::vector<std::map<std::string, int>> first = {{{"18-3f-70-72-c1-68", 97}}};
    EXPECT_EQ(h.events.shownBatteries(), first);

    h.loop.advance(BluetoothMonitor::kRefreshInterval);
    ASSERT_EQ(h.runner.runs.size(), 1u);
    h.runner.exit(R"({"SPBluetoothDataType": [{"device_connected": [{"AirPods": {"device_address": "18:3F:70:72:C1:68",
        "device_batteryLevelLeft": "60 %", "device_batteryLevelRight": "75 %", "device_batteryLevelCase": "40 %"}}]}]})");
    ASSERT_EQ(h.events.shownBatteries().size(), 2u);
    EXPECT_EQ(h.events.shownBatteries().back(), (std::map<std::string, int>{{"18-3f-70-72-c1-68", 60}}));

    h.loop.advance(BluetoothMonitor::kRefreshInterval);
    h.runner.exit("not a report");
    EXPECT_EQ(h.events.shownBatteries().back(), (std::map<std::string, int>{})) << "a failed run shows nothing";
}

TEST(Helper, SaysEachSourceOnceAtStartAndAgainOnlyWhenItChanges) {
    SimulatedHelper h("Mac14,6");
    // The machine's "#KEY" says 0x969 keys (more than it lists: the count is the controller's).
    const std::vector<std::string> atStart = {
        "hid: not found (no HID services): none to be had",
        "smc: found: simulated controller, 2409 keys",
    };
    EXPECT_EQ(h.said, atStart);
    EXPECT_EQ(h.helper->diagnostics.dictionary()->at("smc").at("detail"), Value("simulated controller, 2409 keys"));

    // Refreshes and profiler runs with nothing new say nothing.
    h.runner.exit(*h.machine.bluetoothReport);
    for (int i = 0; i < 3; ++i) {
        h.loop.advance(BluetoothMonitor::kRefreshInterval);
        h.runner.exit(*h.machine.bluetoothReport);
    }
    EXPECT_EQ(h.said, atStart);

    // What the event source learns of BlueZ is said at once, once.
    h.events.sendBluez({true, "org.bluez answers, 1 adapter", ""});
    h.events.sendBluez({true, "org.bluez answers, 1 adapter", ""});
    ASSERT_EQ(h.said.size(), 3u);
    EXPECT_EQ(h.said.back(), "bluez: found: org.bluez answers, 1 adapter");

    // A source that appears is said after the next profiler run.
    h.facts[platform::kSourceUsbmuxd] = {true, "usbmuxd answers", ""};
    h.loop.advance(BluetoothMonitor::kRefreshInterval);
    h.runner.exit(*h.machine.bluetoothReport);
    ASSERT_EQ(h.said.size(), 4u);
    EXPECT_EQ(h.said.back(), "usbmuxd: found: usbmuxd answers");
    EXPECT_EQ(h.helper->diagnostics.dictionary()->size(), 4u);
}

}  // namespace
}  // namespace orrery::helper
