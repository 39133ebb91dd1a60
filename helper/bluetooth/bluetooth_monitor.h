// Keeps the latest profiler device map for the sensor cache and decides when to run the profiler:
// at creation, every 120 seconds, when a Bluetooth device connects or is paired, and on wake.
//
// Everything here runs on the run loop's thread. At most one run is in progress; a trigger that
// comes while one is running, or while the computer sleeps, is dropped, not queued (see
// SleepAwareRefresher). Each run's completion replaces the map whole (an empty map included) and
// is the only thing that ends the run; ProfilerRun guarantees that completion, within its time
// limit.
#pragma once

#include <functional>
#include <vector>

#include "common/lifetime.h"
#include "common/value.h"
#include "helper/bluetooth/profiler_run.h"
#include "helper/core/refresher.h"
#include "platform/bluetooth_events.h"
#include "platform/run_loop.h"
#include "platform/workspace_events.h"

namespace orrery::helper {

class BluetoothMonitor {
public:
    // Starts one profiler run whose completion is called once, later, on the loop's thread (the
    // program binds ProfilerRun::start).
    using StartRun = std::function<void(ProfilerRun::Completion)>;

    static constexpr double kRefreshInterval = 120.0;

    // Registers for the events, starts the first run and runs every kRefreshInterval seconds on
    // `loop`. Destroying the monitor cancels its timer; its observers and a pending run's
    // completion then do nothing.
    BluetoothMonitor(platform::RunLoop& loop, platform::BluetoothEvents& bluetooth, platform::WorkspaceEvents& workspace,
                     StartRun startRun);
    BluetoothMonitor(const BluetoothMonitor&) = delete;
    BluetoothMonitor& operator=(const BluetoothMonitor&) = delete;

    // The result of the last completed run.
    [[nodiscard]] const DeviceMap& devices() const { return devices_; }

    // Called with the device map after every completed run, on the loop's thread.
    using ReportObserver = std::function<void(const DeviceMap&)>;
    void addReportObserver(ReportObserver observer) { reportObservers_.push_back(std::move(observer)); }

private:
    StartRun startRun_;
    DeviceMap devices_;
    std::vector<ReportObserver> reportObservers_;
    SleepAwareRefresher refresher_;
    Lifetime lifetime_;
};

}  // namespace orrery::helper
