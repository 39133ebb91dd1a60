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

std::optional<std::filesystem::path> provisionGroupContainer(std::string_view groupIdentifier) {
    auto container = groupContainerURL(groupIdentifier);
    if (!container) return std::nullopt;
    std::error_code ec;
    const bool created = std::filesystem::create_directories(*container, ec);
    if (ec) return std::nullopt;
    if (created) std::filesystem::permissions(*container, std::filesystem::perms::owner_all, ec);
    std::filesystem::create_directories(*container / "Library" / "Application Support", ec);
    if (ec) return std::nullopt;
    return container;
}

}  // namespace orrery::platform
