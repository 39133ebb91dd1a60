// What the simulated machine binds to each platform service the logic asks for: every answer comes
// from the machine file named by ORRERY_SIM_MACHINE, and events come from the simulator's control
// object on the session bus. The operating-system services that every flavour shares (the sd-event
// main loop, the D-Bus service listener, the application launcher, process runners, bundles,
// containers, files) come from orrery_platform_system, as on the real machine.
#include <memory>

#include "platform/bluetooth_profiler.h"
#include "platform/fakes/manual_events.h"
#include "platform/helper_events.h"
#include "platform/hid_sensors.h"
#include "platform/kernel_values.h"
#include "platform/login_items.h"
#include "platform/manager_platform.h"
#include "platform/mobile_device.h"
#include "platform/process_platform.h"
#include "platform/run_loop.h"
#include "platform/sim/hid_sensors.h"
#include "platform/sim/kernel_values.h"
#include "platform/sim/login_items.h"
#include "platform/sim/machine.h"
#include "platform/sim/mobile_device.h"
#include "platform/sim/simulator_control.h"
#include "platform/sim/smc_client.h"
#include "platform/smc_client.h"

namespace orrery::platform {

namespace {
// Events sent by the simulator's control object, which lives as long as they do (and ends first).
class ControlledEvents final : public fakes::ManualEvents {
public:
    explicit ControlledEvents(RunLoop& loop) : control_(sim::startSimulatorControl(loop, *this)) {}

private:
    std::unique_ptr<sim::SimulatorControl> control_;
};

// The plugins manager's login items and alerts record into one shared record.
std::shared_ptr<sim::LoginItemsRecord> processRecord() {
    static const auto record = [] {
        auto r = std::make_shared<sim::LoginItemsRecord>();
        const auto machine = sim::currentMachine();
        if (const auto& log = machine->manager.loginItems.callLog)
            r->logFile = log->is_absolute() ? *log : machine->path.parent_path() / *log;
        return r;
    }();
    return record;
}
}  // namespace

// The machine file is loaded whole before anything asks the platform; without a readable,
// well-formed file the simulated programs cannot run.
Expected<void> preparePlatform() { return sim::loadProcessMachine(); }

// Events happen only when the control object sends them: through it tests and the demo send sleep,
// wake and Bluetooth events and reload the machine file.
std::unique_ptr<HelperEvents> makeHelperEvents(RunLoop& loop) { return std::make_unique<ControlledEvents>(loop); }

// The controller, the HID services and the phones of the process's machine; the controller and the
// HID services follow a reloaded machine file.
std::unique_ptr<SMCUserClient> makeSMCUserClient() { return sim::SimSMCUserClient::followingProcessMachine(); }

std::unique_ptr<HIDEventSystem> makeHIDEventSystem() { return std::make_unique<sim::SimHIDEventSystem>(); }

std::unique_ptr<KernelValues> makeKernelValues() { return std::make_unique<sim::SimKernelValues>(sim::currentMachine()); }

std::unique_ptr<MobileDeviceFramework> makeMobileDeviceFramework() {
    return std::make_unique<sim::SimMobileDeviceFramework>(sim::currentMachine()->mobileDevices);
}

// The plugins manager: login items and alert answered from the machine file's "loginItems", and the
// applications folders of its "applicationsDirectories".
LoginItems& loginItems() {
    static sim::SimulatedLoginItems items(sim::currentMachine()->manager.loginItems, processRecord());
    return items;
}

std::unique_ptr<Alert> makePlatformAlert() {
    return std::make_unique<sim::SimulatedAlert>(sim::alertResponse(sim::currentMachine()->manager.loginItems.alertAnswer),
                                                 processRecord());
}

std::vector<std::string> localApplicationsDirectories() {
    return sim::currentMachine()->manager.applicationsDirectories;
}

// The simulated profiler prints the machine file's bluetoothReport.
std::optional<std::filesystem::path> bluetoothProfilerPath() { return programInMainBundle(kSimProfilerName); }

}  // namespace orrery::platform
