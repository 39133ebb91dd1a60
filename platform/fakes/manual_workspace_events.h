// Sleep and wake events that a test (or the simulated program) sends by hand.
#pragma once

#include <vector>

#include "platform/workspace_events.h"

namespace orrery::fakes {

class ManualWorkspaceEvents final : public platform::WorkspaceEvents {
public:
    void addWillSleepObserver(Observer observer) override { willSleep_.push_back(std::move(observer)); }
    void addDidWakeObserver(Observer observer) override { didWake_.push_back(std::move(observer)); }

    // Delivers the event to every observer, on the calling thread (see notifyObservers).
    void sendWillSleep() { platform::notifyObservers(willSleep_); }
    void sendDidWake() { platform::notifyObservers(didWake_); }

private:
    std::vector<Observer> willSleep_;
    std::vector<Observer> didWake_;
};

}  // namespace orrery::fakes
