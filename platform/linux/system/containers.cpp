#include "platform/containers.h"

#include <cstdlib>

namespace orrery::platform {

std::optional<std::filesystem::path> groupContainerPath(std::string_view groupIdentifier, const char* xdgDataHome,
                                                        const char* home) {
    if (groupIdentifier.empty() || groupIdentifier.find('/') != std::string_view::npos || groupIdentifier == "." ||
        groupIdentifier == "..")
        return std::nullopt;
    std::filesystem::path base;
    // The XDG rule: a relative XDG_DATA_HOME is invalid and ignored.
    if (xdgDataHome != nullptr && xdgDataHome[0] == '/') {
        base = xdgDataHome;
    } else if (home != nullptr && home[0] == '/') {
        base = std::filesystem::path(home) / ".local" / "share";
    } else {
        return std::nullopt;
    }
    return base / std::filesystem::path(groupIdentifier);
}

std::optional<std::filesystem::path> groupContainerURL(std::string_view groupIdentifier) {
    return groupContainerPath(groupIdentifier, std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
}

}  // namespace orrery::platform
