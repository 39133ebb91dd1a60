// How the running helper is put together: the shared server on the process's run loop and sleep
// and wake source, fed by the process's collectors. Kept apart so that tests, which build their
// own servers, never pull in the process's instances.
#include "helper/core/app_delegate.h"
#include "helper/core/ory_smc_helper_server.h"

namespace orrery {

// Until the collectors are linked in, every source reports nothing.
ORYSMCHelperServer::Producers helperProducers() {
    return {
        [] { return SensorMap{}; },
        [] { return DeviceMap{}; },
        [] { return DeviceMap{}; },
    };
}

ORYSMCHelperServer& ORYSMCHelperServer::shared() {
    static ORYSMCHelperServer server(platform::mainRunLoop(), platform::workspaceEvents(), helperProducers());
    return server;
}

AppDelegate::AppDelegate() : AppDelegate([]() -> ORYSMCHelperServer& { return ORYSMCHelperServer::shared(); }) {}

}  // namespace orrery
