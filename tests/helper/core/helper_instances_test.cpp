// The helper's composition: asking for the shared server builds it, and its first refresh creates
// the sensor collector (which opens the controller), the Bluetooth monitor (which starts a profiler
// run) and the watch battery reader (which launches the reporter), in that order, each once. The
// process-wide instances live in this test's own process.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "helper/core/helper_instances.h"
#include "helper/core/ory_smc_helper_server.h"
#include "platform/fakes/manual_bluetooth_events.h"
#include "platform/fakes/manual_workspace_events.h"
#include "platform/fakes/recording_app_launcher.h"
#include "platform/fakes/virtual_run_loop.h"
#include "platform/sim/hid_sensors.h"
#include "platform/sim/kernel_values.h"
#include "platform/sim/smc_client.h"
#include "tests/support/machine_files.h"
#include "tests/support/temporary_folder.h"

namespace orrery {
namespace {

TEST(HelperInstances, TheFirstRefreshCreatesTheProducersInStartUpOrder) {
    const sim::Machine machine = test::fixtureMachine("Mac14,6");
    test::TemporaryFolder root("orrery-graph");
    std::filesystem::create_directories(root.path() / "Resources" / "ORYAppleWatchReporter.app");

    // The process-wide instances live until the process ends, so their collaborators must too.
    static fakes::VirtualRunLoop loop;
    static fakes::ManualWorkspaceEvents workspace;
    static fakes::ManualBluetoothEvents bluetooth;
    static fakes::RecordingAppLauncher launcher;
    static std::vector<std::string> created;
    launcher.onLaunch = [](const std::filesystem::path&) { created.push_back("watch battery reader"); };

    installHelperInstances(HelperPlatform{
        .loop = loop,
        .workspace = workspace,
        .bluetooth = bluetooth,
        .launcher = launcher,
        .makeSMCUserClient =
            [&machine] {
                created.push_back("sensor collector");
                return std::make_unique<sim::SimSMCUserClient>(machine);
            },
        .makeHIDEventSystem = [&] { return std::make_unique<sim::SimHIDEventSystem>(machine); },
        .makeKernelValues = [&] { return std::make_unique<sim::SimKernelValues>(machine); },
        .profilerRun = [](TQBluetoothSysProfile::Completion) { created.push_back("Bluetooth monitor"); },
        .helperResources = root.path() / "Resources",
        .container = root.path(),
        .provisionContainer = {},
    });
    EXPECT_TRUE(created.empty()) << "installing builds nothing";

    ORYSMCHelperServer& server = ORYSMCHelperServer::shared();
    EXPECT_EQ(created, (std::vector<std::string>{"sensor collector", "Bluetooth monitor", "watch battery reader"}));
    EXPECT_FALSE(server.smcData()->empty()) << "the first refresh read the sensors";
    EXPECT_EQ(&server, &ORYSMCHelperServer::shared());

    loop.advance(5.0);  // the next refresh uses the same producers
    EXPECT_EQ(created.size(), 3u);
}

}  // namespace
}  // namespace orrery
