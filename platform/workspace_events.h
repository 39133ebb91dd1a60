// The machine's will-sleep and did-wake events, delivered on the main run loop's thread.
//
// Observers are never removed: the objects that register live for the whole process.
#pragma once

#include "platform/observers.h"

namespace orrery::platform {

class WorkspaceEvents {
public:
    using Observer = platform::Observer;
    virtual ~WorkspaceEvents() = default;
    virtual void addWillSleepObserver(Observer observer) = 0;
    virtual void addDidWakeObserver(Observer observer) = 0;
};

// The process's source of sleep and wake events on the platform the program was built with.
WorkspaceEvents& workspaceEvents();

}  // namespace orrery::platform
