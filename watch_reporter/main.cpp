// ORYAppleWatchReporter: queries the phones and watches once, writes the watch battery file and
// ends. The same entry is linked with the real platform and with the simulated one; it is the
// reporter's composition root.
//
// Exit status 0 once the event loop has ended; 1 when the platform cannot be prepared or the watch
// file could not be written (the reason goes to standard error).
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "common/settings.h"
#include "platform/containers.h"
#include "platform/mobile_device.h"
#include "platform/process_platform.h"
#include "platform/run_loop.h"
#include "watch_reporter/app_delegate.h"

int main() {
    using namespace orrery;
    // The loop is created first, on this thread, before the query starts its own.
    auto createdLoop = platform::createMainRunLoop();
    if (!createdLoop) {
        std::fprintf(stderr, "ORYAppleWatchReporter: %s\n", createdLoop.error().c_str());
        return 1;
    }
    platform::RunLoop& loop = **createdLoop;
    if (auto prepared = platform::preparePlatform(); !prepared) {
        std::fprintf(stderr, "ORYAppleWatchReporter: %s\n", prepared.error().c_str());
        return 1;
    }
    watch_reporter::AppDelegate delegate(watch_reporter::AppDelegate::Environment{
        std::shared_ptr<platform::MobileDeviceFramework>(platform::makeMobileDeviceFramework()),
        &loop,
        [] { return platform::groupContainerPath(SharedGroupIdentifier); },
        [&loop] { loop.stop(); },
    });
    loop.post([&delegate] { delegate.applicationDidFinishLaunching(); });
    loop.run();
    if (delegate.queryOutstanding()) {
        // The query thread is still blocked in a device call. End here, without running the
        // destructors of objects it may still touch.
        std::fflush(nullptr);
        std::_Exit(0);
    }
    if (const auto& failure = delegate.writeFailure()) {
        std::fprintf(stderr, "ORYAppleWatchReporter: %s\n", failure->c_str());
        return 1;
    }
    return 0;
}
