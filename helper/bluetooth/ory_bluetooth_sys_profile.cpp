// The monitor's triggers and runs. Every callback handed to a longer-lived object (event sources,
// the timer, a run's completion) is guarded by the monitor's lifetime, so one that fires after the
// monitor is gone does nothing.
#include "helper/bluetooth/ory_bluetooth_sys_profile.h"

#include "common/process_instance.h"
#include "platform/bluetooth_events.h"
#include "platform/workspace_events.h"

namespace orrery {

ORYBluetoothSysProfile& ORYBluetoothSysProfile::shared() { return ProcessInstance<ORYBluetoothSysProfile>::get(); }

ORYBluetoothSysProfile::ORYBluetoothSysProfile(platform::RunLoop& loop, platform::BluetoothEvents& bluetooth,
                                               platform::WorkspaceEvents& workspace, ProfilerRun profilerRun)
    : loop_(loop), profilerRun_(std::move(profilerRun)) {
    bluetooth.addDeviceConnectedObserver(lifetime_.guard([this] { deviceIsConnected(); }));
    bluetooth.addDevicePairedObserver(lifetime_.guard([this] { devicePairedDidChange(); }));
    workspace.addDidWakeObserver(lifetime_.guard([this] { workspaceDidWakeUp(); }));
    workspace.addWillSleepObserver(lifetime_.guard([this] { workspaceWillSleep(); }));
    if (!reloadTimer_) {
        updateData();
        reloadTimer_ = loop_.scheduleRepeating(kReloadInterval, lifetime_.guard([this] { updateData(); }));
    }
}

ORYBluetoothSysProfile::~ORYBluetoothSysProfile() {
    if (reloadTimer_) loop_.cancel(*reloadTimer_);
}

void ORYBluetoothSysProfile::updateData() {
    if (isComputerSleeping_ || isUpdating_) return;
    isUpdating_ = true;
    profilerRun_(lifetime_.guard([this](DeviceMap devices) {
        systemBlueToothDictionary_ = std::move(devices);
        isUpdating_ = false;
    }));
}
void ORYBluetoothSysProfile::deviceIsConnected() { updateData(); }

void ORYBluetoothSysProfile::devicePairedDidChange() { deviceIsConnected(); }

void ORYBluetoothSysProfile::workspaceDidWakeUp() {
    isComputerSleeping_ = false;
    updateData();
}

void ORYBluetoothSysProfile::workspaceWillSleep() { isComputerSleeping_ = true; }

}  // namespace orrery
