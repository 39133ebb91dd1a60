// The monitor's command line: what it asks for, or why it is wrong (exit status 2).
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

}  // namespace orrery::monitor
