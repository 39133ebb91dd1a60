// A PrepareForSleep signal without a boolean argument is ignored.
#include "platform/linux/workspace_events_logind.h"

#include <vector>

#include "platform/linux/system_bus_signals.h"

namespace orrery::platform {

// Turns the boolean of a PrepareForSleep message into a task on the run loop, where that task
// picks one of these two lists. The lists have no lock: the message handler only passes the
// pointer on, and observers must be added on the loop's thread.
struct LogindWorkspaceEvents::Observers {
    std::vector<Observer> willSleep;
    std::vector<Observer> didWake;
};

namespace {
constexpr const char* kPrepareForSleepRule =
    "type='signal',sender='org.freedesktop.login1',interface='org.freedesktop.login1.Manager',"
    "member='PrepareForSleep',path='/org/freedesktop/login1'";
}  // namespace

LogindWorkspaceEvents::LogindWorkspaceEvents(RunLoop& loop) : observers_(std::make_shared<Observers>()) {
    std::vector<std::pair<std::string, SystemBusSignals::Handler>> matches;
    // Shares ownership of the lists, so a task still queued in the loop when this object is
    // destroyed finds them alive.
    matches.emplace_back(kPrepareForSleepRule, [&loop, observers = observers_](sdbus::Message& message) {
        bool sleeping = false;
        // Throws when the argument is not a boolean; SystemBusSignals catches that around the
        // handler, so nothing is posted.
        message >> sleeping;
        loop.post([observers, sleeping] { notifyObservers(sleeping ? observers->willSleep : observers->didWake); });
    });
    signals_ = std::make_unique<SystemBusSignals>(std::move(matches));
}

// Defined here because deleting through the unique_ptr needs the complete SystemBusSignals, which
// the header only declares.
LogindWorkspaceEvents::~LogindWorkspaceEvents() = default;

void LogindWorkspaceEvents::addWillSleepObserver(Observer observer) { observers_->willSleep.push_back(std::move(observer)); }

void LogindWorkspaceEvents::addDidWakeObserver(Observer observer) { observers_->didWake.push_back(std::move(observer)); }

bool LogindWorkspaceEvents::connectedToBus() const { return signals_->connected(); }

}  // namespace orrery::platform
