// OrrerySMCHelper: publishes the helper's service on the session bus and answers its two requests
// from the cache for the rest of the process's life. Ends cleanly on SIGTERM or SIGINT.
//
// This is the helper's composition root: it owns every object of the program on its stack, in the
// order they start. Exit status 1, with one line on standard error, when the helper cannot run.
#include <cstdio>
#include <string>

#include "common/settings.h"
#include "helper/core/helper.h"
#include "helper/core/listener_delegate.h"
#include "platform/app_launcher.h"
#include "platform/bluetooth_profiler.h"
#include "platform/bundle.h"
#include "platform/containers.h"
#include "platform/data_sources.h"
#include "platform/helper_events.h"
#include "platform/hid_sensors.h"
#include "platform/ipc.h"
#include "platform/kernel_values.h"
#include "platform/process_platform.h"
#include "platform/process_runner.h"
#include "platform/run_loop.h"
#include "platform/smc_client.h"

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

    // The platform services the helper is built on, then the helper itself: the controller
    // connection, the sensor collector, the Bluetooth monitor, the watch battery reader, and the
    // cache, whose first refresh runs before clients are let in; then the helper says what it found
    // of each data source, one line each on standard error. The events connect to the system bus
    // on their own thread, started on the loop's first turn, so nothing here waits for it; what
    // they learn of BlueZ is said once they know.
    const auto events = platform::makeHelperEvents(loop);
    const auto profilerRunner = platform::makeProcessRunner(loop);
    const auto hid = platform::makeHIDEventSystem();
    const auto kernel = platform::makeKernelValues();
    helper::Helper helper(helper::HelperPlatform{
        .loop = loop,
        .events = *events,
        .launcher = platform::appLauncher(),
        .processRunner = *profilerRunner,
        .smcClient = platform::makeSMCUserClient(),
        .hid = *hid,
        .kernel = *kernel,
        .profilerPath = platform::bluetoothProfilerPath(),
        .helperResourcesPath = bundle->resourcesPath(),
        .containerPath = platform::groupContainerPath(SharedGroupIdentifier),
        .provisionContainer = [] { platform::provisionGroupContainer(SharedGroupIdentifier); },
        .probeSources = platform::probeDataSources,
        .say = [](const std::string& line) { std::fprintf(stderr, "OrrerySMCHelper: %s\n", line.c_str()); },
    });

    // Clients are let in, then the loop runs: its first turn starts the system-bus thread, the
    // profiler's first run and the reporter's first launch (held by the helper until then), while
    // the service's bus thread already answers.
    helper::ListenerDelegate delegate(helper.cache, helper.diagnostics);
    (*listener)->setDelegate(&delegate);
    (*listener)->resume();
    loop.run();
    // The service's bus thread reads the cache through the delegate's objects: it ends first.
    (*listener).reset();
    return 0;
}
