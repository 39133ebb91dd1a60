// Builds and runs the monitor: the application, the poller on its own thread, the tray controller
// and the start-at-login entry of the platform the program is linked with.
#pragma once

#include <string>
#include <variant>
#include <vector>

namespace orrery::monitor {

struct MonitorOptions {
    // Seconds between polls; the default is the helper's own refresh period.
    double pollSeconds = 5;
    // Opens the popup at start (the demo and the screenshots).
    bool showDetails = false;
    bool help = false;
    bool version = false;
};

// The options of argv[1..] or why they are wrong.
std::variant<MonitorOptions, std::string> parseMonitorArguments(const std::vector<std::string>& arguments);
std::string monitorUsage();

int runMonitor(const char* programName, const MonitorOptions& options);

}  // namespace orrery::monitor
