// The simulated machine's event sources: nothing happens on it unless someone in the process sends
// it by hand through these process-wide manual sources.
#include "platform/sim/events.h"

namespace orrery::sim {

ManualWorkspaceEvents& manualWorkspaceEvents() {
    static ManualWorkspaceEvents events;
    return events;
}

ManualBluetoothEvents& manualBluetoothEvents() {
    static ManualBluetoothEvents events;
    return events;
}

}  // namespace orrery::sim

namespace orrery::platform {

WorkspaceEvents& workspaceEvents() { return sim::manualWorkspaceEvents(); }
BluetoothEvents& bluetoothEvents() { return sim::manualBluetoothEvents(); }

}  // namespace orrery::platform
