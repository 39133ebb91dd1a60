// Keeps the latest profiler device map for the refresh server and decides when to run the profiler:
// at creation, every 120 seconds, when a Bluetooth device connects or is paired, and on wake.
//
// Everything here runs on the run loop's thread. At most one run is in progress; a trigger that
// comes while one is running, or while the computer sleeps, is dropped, not queued. Each run's
// completion replaces the map whole (an empty map included) and is the only thing that ends the
// run; the profiler reader guarantees that completion, within its time limit.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "common/lifetime.h"
#include "common/value.h"
#include "helper/bluetooth/tq_bluetooth_sys_profile.h"
#include "platform/run_loop.h"

namespace orrery::platform {
class BluetoothEvents;
class WorkspaceEvents;
}  // namespace orrery::platform

namespace orrery {

class ORYBluetoothSysProfile {
public:
    // Starts one profiler run whose completion is called once, later, on the loop's thread.
    using ProfilerRun = std::function<void(TQBluetoothSysProfile::Completion)>;

    static constexpr double kReloadInterval = 120.0;

    // The process's monitor, as the program's composition root installed it. Created on first
    // use, which must be on the main thread.
    static ORYBluetoothSysProfile& shared();

    // Registers for the events, starts the first run and schedules the 120-second timer on `loop`.
    // Destroying the monitor cancels its timer; its observers and a pending run's completion then
    // do nothing.
    ORYBluetoothSysProfile(platform::RunLoop& loop, platform::BluetoothEvents& bluetooth,
                           platform::WorkspaceEvents& workspace, ProfilerRun profilerRun);
    ~ORYBluetoothSysProfile();
    ORYBluetoothSysProfile(const ORYBluetoothSysProfile&) = delete;
    ORYBluetoothSysProfile& operator=(const ORYBluetoothSysProfile&) = delete;

    // The result of the last completed run.
    [[nodiscard]] const DeviceMap& systemBlueToothDictionary() const { return systemBlueToothDictionary_; }
    [[nodiscard]] bool isComputerSleeping() const { return isComputerSleeping_; }
    [[nodiscard]] bool isUpdating() const { return isUpdating_; }

    void updateData();
    void deviceIsConnected();
    void devicePairedDidChange();
    void workspaceDidWakeUp();
    void workspaceWillSleep();

private:
    platform::RunLoop& loop_;
    ProfilerRun profilerRun_;
    DeviceMap systemBlueToothDictionary_;
    bool isComputerSleeping_ = false;
    bool isUpdating_ = false;
    std::optional<platform::RunLoop::TimerId> reloadTimer_;
    Lifetime lifetime_;
};

}  // namespace orrery
