// How the running helper is put together: the shared server on the process's run loop and sleep
// and wake source, fed by the process's collectors. Kept apart so that tests, which build their
// own servers, never pull in the process's instances.
#include "helper/bluetooth/bluetooth_monitor.h"
#include "helper/bluetooth/ory_bluetooth_apple_watch.h"
#include "helper/core/app_delegate.h"
#include "helper/core/ory_smc_helper_server.h"
#include "helper/smc/temperature_fans.h"

namespace orrery {

// Each collector is created on its first use, in this order, during the first refresh: the
// sensor collector, the Bluetooth monitor (which starts its first profiler run), then the watch
// battery reader (which launches the reporter).
ORYSMCHelperServer::Producers helperProducers() {
    return {
        [] { return ORYTemperatureFans::shared().collect(); },
        [] { return ORYBluetoothSysProfile::shared().systemBlueToothDictionary(); },
        [] { return ORYBluetoothAppleWatch::shared().systemBlueToothDictionary(); },
    };
}

ORYSMCHelperServer& ORYSMCHelperServer::shared() {
    static ORYSMCHelperServer server(platform::mainRunLoop(), platform::workspaceEvents(), helperProducers());
    return server;
}

AppDelegate::AppDelegate() : AppDelegate([]() -> ORYSMCHelperServer& { return ORYSMCHelperServer::shared(); }) {}

}  // namespace orrery
