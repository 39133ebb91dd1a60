// The simulated program's process-wide event sources, returned by platform::workspaceEvents() and
// platform::bluetoothEvents() when linked with the simulated machine.
#pragma once

#include "platform/sim/manual_bluetooth_events.h"
#include "platform/sim/manual_workspace_events.h"

namespace orrery::sim {

ManualWorkspaceEvents& manualWorkspaceEvents();
ManualBluetoothEvents& manualBluetoothEvents();

}  // namespace orrery::sim
