/*
 * Each factory captures the platform services and builds its object when that object is first
 * asked for. Dependencies are reached through `shared()` inside the factories and producers, so
 * asking for one object creates those it needs, whatever the order of the installs.
 */
#include "helper/core/helper_instances.h"

#include "common/process_instance.h"
#include "helper/bluetooth/ory_bluetooth_apple_watch.h"
#include "helper/core/ory_smc_helper_server.h"
#include "helper/smc/smc.h"
#include "helper/smc/sensor_collector.h"
#include "platform/hid_sensors.h"
#include "platform/kernel_values.h"
#include "platform/smc_client.h"

namespace orrery {

void installHelperInstances(HelperPlatform p) {
    // One copy of the services, owned jointly by the factories, since they run after this call has
    // returned.
    auto shared = std::make_shared<const HelperPlatform>(std::move(p));

    ProcessInstance<helper::Smc>::install([shared] { return std::make_unique<helper::Smc>(shared->makeSMCUserClient()); });
    // Smc::shared() creates the controller connection if nothing has yet. The kernel values are a
    // temporary destroyed as soon as the collector is built, so its constructor must read what it
    // needs and keep no reference to them; the HID event system is handed over for good.
    ProcessInstance<helper::SensorCollector>::install([shared] {
        return std::make_unique<helper::SensorCollector>(helper::Smc::shared(), shared->makeHIDEventSystem(),
                                                    *shared->makeKernelValues());
    });
    ProcessInstance<ORYBluetoothSysProfile>::install([shared] {
        return std::make_unique<ORYBluetoothSysProfile>(shared->loop, shared->bluetooth, shared->workspace,
                                                        shared->profilerRun);
    });
    ProcessInstance<ORYBluetoothAppleWatch>::install([shared] {
        return std::make_unique<ORYBluetoothAppleWatch>(shared->loop, shared->workspace, shared->launcher,
                                                        shared->helperResources, shared->container,
                                                        shared->provisionContainer);
    });
    // The server's producers name the three readers, so each is created on its first use: during the
    // server's first refresh, in the order of the fields.
    ProcessInstance<ORYSMCHelperServer>::install([shared] {
        // The producers capture nothing and call `shared()` each time they run, so building the
        // server creates no reader by itself; the first call to each producer does.
        return std::make_unique<ORYSMCHelperServer>(
            shared->loop, shared->workspace,
            ORYSMCHelperServer::Producers{
                [] { return helper::SensorCollector::shared().collect(); },
                [] { return ORYBluetoothSysProfile::shared().systemBlueToothDictionary(); },
                [] { return ORYBluetoothAppleWatch::shared().systemBlueToothDictionary(); },
            });
    });
}

}  // namespace orrery
