// The events the helper reacts to on the platform the program was built with: sleep and wake, and
// Bluetooth connections and pairings, from one source that the program creates and owns.
//
// The Linux machine listens to logind and BlueZ on one system-bus connection (no system bus: no
// events, until one appears). The simulated machine takes its events from the simulator's control
// object on the session bus (no session bus or the name taken: no events).
#pragma once

#include <memory>

#include "platform/bluetooth_events.h"
#include "platform/workspace_events.h"

namespace orrery::platform {

class RunLoop;

class HelperEvents : public WorkspaceEvents, public BluetoothEvents {};

// The platform's event source, delivering on `loop`, which must outlive it. Call on the loop's
// thread, after the loop was created (threads it starts inherit the loop's signal mask).
std::unique_ptr<HelperEvents> makeHelperEvents(RunLoop& loop);

}  // namespace orrery::platform
