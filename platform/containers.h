// Where the programs keep shared files: the container of an application group.
//
// On Linux a group container is ${XDG_DATA_HOME:-$HOME/.local/share}/<group identifier>; below it
// "Library/Application Support" as on macOS. Only provisionGroupContainer creates folders.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace orrery::platform {

// The container folder of `groupIdentifier`; absent when neither XDG_DATA_HOME (absolute) nor HOME
// is set. The folder itself may not exist.
std::optional<std::filesystem::path> groupContainerPath(std::string_view groupIdentifier);

// Creates the container of `groupIdentifier` with its "Library/Application Support" folder when
// they are missing (private to the user), as the system does for an application group's members
// on macOS. Run by every program of the group before it writes there, so whichever comes first
// creates it private. A container of this user's found open to others is made private once.
// Absent when there is no container location or it cannot be created.
std::optional<std::filesystem::path> provisionGroupContainer(std::string_view groupIdentifier);

// The location rule above with the two variables given; the form above reads them from the
// environment.
std::optional<std::filesystem::path> groupContainerPath(std::string_view groupIdentifier, const char* xdgDataHome,
                                                        const char* home);

}  // namespace orrery::platform
