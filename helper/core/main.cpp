// OrrerySMCHelper: publishes the helper's service on the session bus and answers its two requests
// from the cache for the rest of the process's life. Ends cleanly on SIGTERM or SIGINT.
//
// This is the helper's composition root: the order below is the start-up order. Exit status 1,
// with one line on standard error, when the helper cannot run.
#include <cstdio>
#include <string>

#include "common/settings.h"
#include "helper/bluetooth/tq_bluetooth_sys_profile.h"
#include "helper/core/app_delegate.h"
#include "helper/core/helper_instances.h"
#include "platform/app_launcher.h"
#include "platform/bluetooth_events.h"
#include "platform/bluetooth_profiler.h"
#include "platform/bundle.h"
#include "platform/containers.h"
#include "platform/hid_sensors.h"
#include "platform/ipc.h"
#include "platform/kernel_values.h"
#include "platform/process_platform.h"
#include "platform/process_runner.h"
#include "platform/run_loop.h"
#include "platform/smc_client.h"
#include "platform/workspace_events.h"

namespace {
int fail(const std::string& message) {
    std::fprintf(stderr, "OrrerySMCHelper: %s\n", message.c_str());
    return 1;
}
}  // namespace

int main() {
    using namespace orrery;
    // The main loop is set up first, on this thread, so that every thread started later inherits
    // its signal mask.
    auto createdLoop = platform::createMainRunLoop();
    if (!createdLoop) return fail(createdLoop.error());
    platform::RunLoop& loop = **createdLoop;
    if (auto prepared = platform::preparePlatform(); !prepared) return fail(prepared.error());

    // The shared container, where the watch reporter leaves its file, exists from the start.
    platform::provisionGroupContainer(SharedGroupIdentifier);

    // The bundle identifier is the service's name.
    const auto bundle = platform::mainBundle();
    if (!bundle) return fail("not started from inside its bundle (…/Contents/MacOS/OrrerySMCHelper)");
    const auto identifier = bundle->bundleIdentifier();
    if (!identifier || identifier->empty())
        return fail("the bundle " + bundle->bundlePath().string() + " has no CFBundleIdentifier in its Info.plist");
    // Losing the session bus means the session is ending: the helper ends too, cleanly, with one
    // line, as session services do.
    auto listener = platform::makeServiceListener(*identifier, [&loop](const std::string& reason) {
        loop.post([&loop, reason] {
            std::fprintf(stderr, "OrrerySMCHelper: the session bus went away (%s); ending\n", reason.c_str());
            loop.stop();
        });
    });
    if (!listener) return fail(listener.error());

    // The helper's objects, each built on first use from these collaborators.
    const auto profilerRunner = platform::makeProcessRunner(loop);
    const auto profiler = platform::bluetoothProfilerPath();
    installHelperInstances(HelperPlatform{
        .loop = loop,
        .workspace = platform::workspaceEvents(),
        .bluetooth = platform::bluetoothEvents(),
        .launcher = platform::appLauncher(),
        .makeSMCUserClient = &platform::makeSMCUserClient,
        .makeHIDEventSystem = &platform::makeHIDEventSystem,
        .makeKernelValues = &platform::makeKernelValues,
        .profilerRun =
            [&loop, &runner = *profilerRunner, profiler](TQBluetoothSysProfile::Completion completion) {
                TQBluetoothSysProfile::getSystemBluetoothData({loop, runner, profiler}, std::move(completion));
            },
        .helperResources = bundle->resourcesPath(),
        .container = platform::groupContainerURL(SharedGroupIdentifier),
        .provisionContainer = [] { platform::provisionGroupContainer(SharedGroupIdentifier); },
    });

    // The delegate's server is the shared cache: creating it registers for sleep and wake and runs
    // the first refresh, which creates the sensor collector, the Bluetooth monitor and the watch
    // battery reader, in that order. Then the refresh timer runs and clients are let in.
    AppDelegate delegate(ORYSMCHelperServer::shared());
    (*listener)->setDelegate(&delegate);
    (*listener)->resume();
    platform::startHelperControls(loop);
    loop.run();
    return 0;
}
