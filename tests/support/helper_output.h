// What the helper writes on standard error, split into the lines it says of its data sources
// ("OrrerySMCHelper: smc: found: …") and everything else.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace orrery::test {

inline bool isSourceLine(const std::string& line) {
    for (const char* source : {"smc", "hid", "bluez", "aap", "usbmuxd"}) {
        const std::string prefix = std::string("OrrerySMCHelper: ") + source + ": ";
        if (line.rfind(prefix + "found: ", 0) == 0 || line.rfind(prefix + "not found", 0) == 0) return true;
    }
    return false;
}

// The lines said of the sources, in order.
inline std::vector<std::string> sourceLines(const std::string& standardError) {
    std::vector<std::string> lines;
    std::istringstream in(standardError);
    for (std::string line; std::getline(in, line);)
        if (isSourceLine(line)) lines.push_back(line);
    return lines;
}

// Everything else, each line with its newline.
inline std::string otherThanSourceLines(const std::string& standardError) {
    std::string rest;
    std::istringstream in(standardError);
    for (std::string line; std::getline(in, line);)
        if (!isSourceLine(line)) rest += line + "\n";
    return rest;
}

}  // namespace orrery::test
