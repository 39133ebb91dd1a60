// Sleep and wake events that a test (or the simulated program) sends by hand.
#pragma once

#include <vector>

#include "platform/workspace_events.h"

namespace orrery::sim {

class ManualWorkspaceEvents final : public platform::WorkspaceEvents {
public:
    void addWillSleepObserver(Observer observer) override { willSleep_.push_back(std::move(observer)); }
    void addDidWakeObserver(Observer observer) override { didWake_.push_back(std::move(observer)); }

    // Delivers the event to every observer, in registration order, on the calling thread.
    void sendWillSleep() {
        for (auto& o : willSleep_) o();
    }
    void sendDidWake() {
        for (auto& o : didWake_) o();
    }

private:
    std::vector<Observer> willSleep_;
    std::vector<Observer> didWake_;
};

}  // namespace orrery::sim
