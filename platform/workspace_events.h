// The machine's will-sleep and did-wake events, delivered on the main run loop's thread.
//
// Observers are never removed. An object that may end before the source wraps the observers it
// registers with its Lifetime (common/lifetime.h), so that they do nothing once it is gone.
#pragma once

#include "platform/observers.h"

namespace orrery::platform {

class WorkspaceEvents {
public:
    virtual ~WorkspaceEvents() = default;
    // Call on the loop's thread.
    virtual void addWillSleepObserver(Observer observer) = 0;
    virtual void addDidWakeObserver(Observer observer) = 0;
};

}  // namespace orrery::platform
