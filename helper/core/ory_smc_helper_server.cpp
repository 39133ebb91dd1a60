/*
 * Refreshes two shared snapshots on the run loop and swaps them in under one mutex, so a reader on
 * another thread only copies a pointer. The constructor fills them once before the timer exists;
 * after that the timer and each wake go through updateData(), which the sleep and busy flags can
 * turn into a no-op. The observers and the timer callback capture this, so they are guarded by
 * lifetime_.
 */
#include "helper/core/ory_smc_helper_server.h"

#include "common/process_instance.h"
#include "helper/core/reply.h"

namespace orrery {

ORYSMCHelperServer::ORYSMCHelperServer(platform::RunLoop& runLoop, platform::WorkspaceEvents& workspace,
                                       Producers producers)
    : smcData_(std::make_shared<const SensorMap>()),
      btData_(std::make_shared<const DeviceMap>()),
      producers_(std::move(producers)),
      runLoop_(runLoop) {
    workspace.addDidWakeObserver(lifetime_.guard([this] { workspaceDidWakeUp(); }));
    workspace.addWillSleepObserver(lifetime_.guard([this] { workspaceWillSleep(); }));
    if (!reloadTimer_) {
        updateData();
        reloadTimer_ = runLoop_.scheduleRepeating(kRefreshInterval, lifetime_.guard([this] { updateData(); }));
    }
}

ORYSMCHelperServer::~ORYSMCHelperServer() {
    if (reloadTimer_) runLoop_.cancel(*reloadTimer_);
}

ORYSMCHelperServer& ORYSMCHelperServer::shared() { return ProcessInstance<ORYSMCHelperServer>::get(); }

std::shared_ptr<const SensorMap> ORYSMCHelperServer::smcData() const {
    std::lock_guard lock(snapshotMutex_);
    return smcData_;
}

std::shared_ptr<const DeviceMap> ORYSMCHelperServer::btData() const {
    std::lock_guard lock(snapshotMutex_);
    return btData_;
}

void ORYSMCHelperServer::replaceSmcData(SensorMap data) {
    replaceSmcData(std::make_shared<const SensorMap>(std::move(data)));
}

void ORYSMCHelperServer::replaceSmcData(std::shared_ptr<const SensorMap> data) {
    std::lock_guard lock(snapshotMutex_);
    smcData_.swap(data);
    // The old map (now in `data`) is released after the lock, by whoever holds it last.
}

void ORYSMCHelperServer::replaceBtData(DeviceMap data) {
    auto next = std::make_shared<const DeviceMap>(std::move(data));
    // next is declared before the lock, so the old map it holds after the swap is let go once the
    // mutex is free.
    std::lock_guard lock(snapshotMutex_);
    btData_.swap(next);
}

void ORYSMCHelperServer::updateData() {
    // A refresh triggered from inside a producer call returns here instead of nesting.
    if (isComputerSleeping_ || isUpdating_) return;
    isUpdating_ = true;
    replaceSmcData(producers_.collectSensors());
    const DeviceMap profiler = producers_.profilerDevices();
    const DeviceMap watch = producers_.watchDevices();
    replaceBtData(mergeBluetoothMaps(profiler, watch));
    isUpdating_ = false;
}

void ORYSMCHelperServer::workspaceWillSleep() { isComputerSleeping_ = true; }

void ORYSMCHelperServer::workspaceDidWakeUp() {
    // Cleared first: with the flag still set, updateData() would return without refreshing.
    isComputerSleeping_ = false;
    updateData();
}

}  // namespace orrery
