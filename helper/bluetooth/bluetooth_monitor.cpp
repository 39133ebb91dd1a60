// The monitor's triggers and runs. Every callback handed to a longer-lived object (event sources,
// the timer, a run's completion) holds the monitor weakly, so one that fires after the monitor is
// gone does nothing.
#include "helper/bluetooth/bluetooth_monitor.h"

#include "platform/bluetooth_events.h"
#include "platform/workspace_events.h"

namespace orrery {

template <typename F>
auto ORYBluetoothSysProfile::weakly(F f) {
    return [weak = std::weak_ptr<ORYBluetoothSysProfile*>(self_), f](auto&&... args) {
        if (auto self = weak.lock()) f(**self, std::forward<decltype(args)>(args)...);
    };
}

ORYBluetoothSysProfile& ORYBluetoothSysProfile::shared() {
    static ORYBluetoothSysProfile instance(platform::mainRunLoop(), platform::bluetoothEvents(),
                                           platform::workspaceEvents(), [](TQBluetoothSysProfile::Completion c) {
                                               TQBluetoothSysProfile::getSystemBluetoothData(std::move(c));
                                           });
    return instance;
}

ORYBluetoothSysProfile::ORYBluetoothSysProfile(platform::RunLoop& loop, platform::BluetoothEvents& bluetooth,
                                               platform::WorkspaceEvents& workspace, ProfilerRun profilerRun)
    : loop_(loop), profilerRun_(std::move(profilerRun)), self_(std::make_shared<ORYBluetoothSysProfile*>(this)) {
    bluetooth.addDeviceConnectedObserver(weakly([](ORYBluetoothSysProfile& m) { m.deviceIsConnected(); }));
    bluetooth.addDevicePairedObserver(weakly([](ORYBluetoothSysProfile& m) { m.devicePairedDidChange(); }));
    workspace.addDidWakeObserver(weakly([](ORYBluetoothSysProfile& m) { m.workspaceDidWakeUp(); }));
    workspace.addWillSleepObserver(weakly([](ORYBluetoothSysProfile& m) { m.workspaceWillSleep(); }));
    if (!reloadTimer_) {
        updateData();
        reloadTimer_ = loop_.scheduleRepeating(kReloadInterval, weakly([](ORYBluetoothSysProfile& m) { m.updateData(); }));
    }
}

ORYBluetoothSysProfile::~ORYBluetoothSysProfile() {
    // Only instances built by tests are ever destroyed; the shared one lives for the process.
    if (reloadTimer_) loop_.cancel(*reloadTimer_);
}

void ORYBluetoothSysProfile::updateData() {
    if (isComputerSleeping_ || isUpdating_) return;
    isUpdating_ = true;
    profilerRun_(weakly([](ORYBluetoothSysProfile& m, DeviceMap devices) {
        m.systemBlueToothDictionary_ = std::move(devices);
        m.isUpdating_ = false;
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
