// Every callback handed to a longer-lived object (event sources, a run's completion) is guarded by
// the monitor's lifetime, so one that fires after the monitor is gone does nothing.
#include "helper/bluetooth/bluetooth_monitor.h"

#include <utility>

namespace orrery::helper {

BluetoothMonitor::BluetoothMonitor(platform::RunLoop& loop, platform::BluetoothEvents& bluetooth,
                                   platform::WorkspaceEvents& workspace, StartRun startRun)
    : startRun_(std::move(startRun)),
      refresher_(loop, workspace, kRefreshInterval, [this](SleepAwareRefresher::Done done) {
          startRun_(lifetime_.guard([this, done = std::move(done)](DeviceMap devices) {
              devices_ = std::move(devices);
              for (std::size_t i = 0, n = reportObservers_.size(); i < n; ++i) reportObservers_[i](devices_);
              done();
          }));
      }) {
    bluetooth.addDeviceConnectedObserver(lifetime_.guard([this] { refresher_.refresh(); }));
    bluetooth.addDevicePairedObserver(lifetime_.guard([this] { refresher_.refresh(); }));
    refresher_.start();
}

}  // namespace orrery::helper
