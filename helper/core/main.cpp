// OrrerySMCHelper: publishes the helper's service on the session bus and answers its two requests
// from the cache for the rest of the process's life. Ends cleanly on SIGTERM or SIGINT.
#include <cstdio>
#include <string>

#include "common/settings.h"
#include "helper/core/app_delegate.h"
#include "platform/bundle.h"
#include "platform/containers.h"
#include "platform/ipc.h"
#include "platform/process_platform.h"
#include "platform/run_loop.h"

int main() {
    using namespace orrery;
    if (auto problem = platform::preparePlatform()) {
        std::fprintf(stderr, "OrrerySMCHelper: %s\n", problem->c_str());
        return 1;
    }
    // The main loop is set up first, on this thread, so that every thread started later inherits
    // its signal mask.
    platform::RunLoop& runLoop = platform::mainRunLoop();

    // The shared container, where the watch reporter leaves its file, exists from the start.
    platform::provisionGroupContainer(SharedGroupIdentifier);

    std::string identifier;
    if (auto bundle = platform::mainBundle()) identifier = bundle->bundleIdentifier().value_or("");

    auto listener = platform::makeServiceListener(identifier);
    if (!listener) {
        std::fprintf(stderr, "OrrerySMCHelper: cannot publish the service \"%s\" on the session bus "
                             "(no session bus, or another helper already runs)\n",
                     identifier.c_str());
        return 1;
    }
    AppDelegate delegate;
    listener->setDelegate(&delegate);
    listener->resume();
    runLoop.run();
    return 0;
}
