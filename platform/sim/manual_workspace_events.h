// Sleep and wake events that a test (or the simulated program) sends by hand.
#pragma once

#include <vector>

#include "platform/workspace_events.h"

namespace orrery::sim {

class ManualWorkspaceEvents final : public platform::WorkspaceEvents {
public:
    void addWillSleepObserver(Observer observer) override { willSleep_.push_back(std::move(observer)); }
    void addDidWakeObserver(Observer observer) override { didWake_.push_back(std::move(observer)); }

    // Delivers the event to every observer registered so far, in registration order, on the
    // calling thread. An observer may register others while it runs; they get the next event.
    void sendWillSleep() { deliver(willSleep_); }
    void sendDidWake() { deliver(didWake_); }

private:
    static void deliver(const std::vector<Observer>& observers) {
        const std::vector<Observer> current = observers;
        for (const auto& o : current) o();
    }
    std::vector<Observer> willSleep_;
    std::vector<Observer> didWake_;
};

}  // namespace orrery::sim
