// OrreryMonitor: the helper's fans, temperatures and batteries in the tray. The same entry is
// linked with the real platform and with the simulated one.
//
// Exit status 0 after Quit; 1 when the platform cannot be prepared; 2 on wrong usage.
#include <cstdio>

#include "monitor/composition_root.h"
#include "platform/process_platform.h"

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const auto parsed = orrery::monitor::parseMonitorArguments(arguments);
    if (const auto* error = std::get_if<std::string>(&parsed)) {
        std::fprintf(stderr, "OrreryMonitor: %s\n%s", error->c_str(), orrery::monitor::monitorUsage().c_str());
        return 2;
    }
    const auto& options = std::get<orrery::monitor::MonitorOptions>(parsed);
    if (options.help) {
        std::fputs(orrery::monitor::monitorUsage().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("OrreryMonitor %s\n", ORRERY_VERSION);
        return 0;
    }
    if (auto prepared = orrery::platform::preparePlatform(); !prepared) {
        std::fprintf(stderr, "OrreryMonitor: %s\n", prepared.error().c_str());
        return 1;
    }
    return orrery::monitor::runMonitor(argv[0], options);
}
