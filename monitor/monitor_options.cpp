/*
 * Turns the argument list into options, or into the text of the first error met, reading left to
 * right. Help and version only set flags and parsing goes on, so a wrong argument after --help
 * still gives an error. When --poll-seconds is repeated, the last value wins.
 */
#include "monitor/monitor_options.h"

#include <charconv>
#include <cmath>

namespace orrery::monitor {

std::string monitorUsage() {
    return "usage: OrreryMonitor [--show-details] [--poll-seconds SECONDS]\n"
           "       OrreryMonitor --help | --version\n"
           "\n"
           "Shows the Orrery helper's fans, temperatures and batteries in the tray.\n"
           "  --show-details          open the details window at start\n"
           "  --poll-seconds SECONDS  ask the helper every SECONDS (default 5, at least 0.5)\n";
}

std::variant<MonitorOptions, std::string> parseMonitorArguments(const std::vector<std::string>& arguments) {
    MonitorOptions options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& arg = arguments[i];
        if (arg == "-h" || arg == "--help") options.help = true;
        else if (arg == "--version") options.version = true;
        else if (arg == "--show-details") options.showDetails = true;
        else if (arg == "--poll-seconds") {
            if (i + 1 >= arguments.size()) return std::string("--poll-seconds needs a number of seconds");
            // Taking the value here keeps the loop from reading it as an option: in
            // "--poll-seconds --help" the second word is refused as a number.
            const std::string& text = arguments[++i];
            double seconds = 0;
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
            // The end check refuses trailing text such as "5s". The finite check is needed for
            // "nan", which passes both range comparisons.
            if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(seconds) || seconds < 0.5 ||
                seconds > 3600)
                return "--poll-seconds takes 0.5 to 3600 seconds, not '" + text + "'";
            options.pollSeconds = seconds;
        } else {
            return "unknown argument '" + arg + "'";
        }
    }
    return options;
}

}  // namespace orrery::monitor
