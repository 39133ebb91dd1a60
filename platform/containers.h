// Where the programs keep shared files: the container of an application group.
//
// On Linux a group container is ${XDG_DATA_HOME:-$HOME/.local/share}/<group identifier>; below it
// "Library/Application Support" as on macOS. Nothing here creates folders.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace orrery::platform {

// The container folder of `groupIdentifier`; absent when neither XDG_DATA_HOME (absolute) nor HOME
// is set. The folder itself may not exist.
std::optional<std::filesystem::path> groupContainerURL(std::string_view groupIdentifier);

// Pure form of the rule above, for tests.
std::optional<std::filesystem::path> groupContainerPath(std::string_view groupIdentifier, const char* xdgDataHome,
                                                        const char* home);

}  // namespace orrery::platform
