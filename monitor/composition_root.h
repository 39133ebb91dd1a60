// Builds and runs the monitor: the application, the poller on its own thread, the tray controller
// and the start-at-login entry of the platform the program is linked with.
#pragma once

#include "monitor/monitor_options.h"

namespace orrery::monitor {

int runMonitor(const char* programName, const MonitorOptions& options);

}  // namespace orrery::monitor
