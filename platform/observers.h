// Observer lists of the platform's event sources (sleep and wake, Bluetooth).
#pragma once

#include <functional>
#include <vector>

namespace orrery::platform {

using Observer = std::function<void()>;

// Calls every observer registered so far, in registration order. An observer may register another
// while it runs (which may move the list); that one hears the next event, not this one.
inline void notifyObservers(const std::vector<Observer>& observers) {
    for (std::size_t i = 0, n = observers.size(); i < n; ++i) {
        Observer observer = observers[i];
        observer();
    }
}

}  // namespace orrery::platform
