// The events the helper reacts to on the platform the program was built with: sleep and wake, and
// Bluetooth connections and pairings, from one source that the program creates and owns; the same
// source is the helper's battery outlet and says how BlueZ is reachable, since on Linux all of
// them live on the one system-bus connection.
//
// The Linux machine listens to logind and BlueZ on one system-bus connection (no system bus: no
// events, until one appears). The simulated machine takes its events from the simulator's control
// object on the session bus (no session bus or the name taken: no events).
#pragma once

#include <functional>
#include <memory>

#include "platform/battery_outlet.h"
#include "platform/bluetooth_events.h"
#include "platform/data_sources.h"
#include "platform/workspace_events.h"

namespace orrery::platform {

class RunLoop;

class HelperEvents : public WorkspaceEvents, public BluetoothEvents, public BatteryOutlet {
public:
    // Called on the loop's thread with what is known of BlueZ (reachable, how many adapters) at
    // first and whenever that changes. A source that cannot know (no system bus on the platform)
    // never calls it: the platform's probe then says what there is.
    using BluezObserver = std::function<void(const SourceFact&)>;
    virtual void addBluezObserver(BluezObserver observer) = 0;
};

// The platform's event source, delivering on `loop`, which must outlive it. Call on the loop's
// thread, after the loop was created (threads it starts inherit the loop's signal mask).
std::unique_ptr<HelperEvents> makeHelperEvents(RunLoop& loop);

}  // namespace orrery::platform
