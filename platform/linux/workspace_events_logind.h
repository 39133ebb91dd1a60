// Sleep and wake from logind: PrepareForSleep(true) on the system bus is will-sleep,
// PrepareForSleep(false) is did-wake. Received on a bus thread and posted to the run loop, where
// the observers are called. No system bus: no events.
#pragma once

#include <memory>

#include "platform/run_loop.h"
#include "platform/workspace_events.h"

namespace orrery::platform {

class SystemBusSignals;

class LogindWorkspaceEvents final : public WorkspaceEvents {
public:
    // Connects to the system bus now. `loop` must outlive this.
    explicit LogindWorkspaceEvents(RunLoop& loop);
    ~LogindWorkspaceEvents() override;

    // Call on the loop's thread.
    void addWillSleepObserver(Observer observer) override;
    void addDidWakeObserver(Observer observer) override;

    [[nodiscard]] bool connectedToBus() const;

private:
    struct Observers;
    std::shared_ptr<Observers> observers_;
    std::unique_ptr<SystemBusSignals> signals_;
};

}  // namespace orrery::platform
