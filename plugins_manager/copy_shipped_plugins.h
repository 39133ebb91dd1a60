// Copies the plug-in bundles shipped in the manager's Contents/PlugIns into the shared container's
// "Library/Application Support/external-modules" folder at every launch, each replacing the copy an
// earlier launch left there.
//
// Failures are dropped one plug-in at a time: a plug-in that cannot be removed or copied is skipped
// and the next one is tried; without a destination nothing is copied. Symbolic links are never
// followed: the walk does not descend through them, a link is copied as a link, and removing a
// stale copy removes a link itself, never what it points to. Nothing outside the destination
// folder is written.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace orrery::plugins_manager {

// The folder names below the shared container, as the plug-in host looks for them.
inline constexpr const char* kLibraryFolderName = "Library";
inline constexpr const char* kApplicationSupportFolderName = "Application Support";
inline constexpr const char* kExternalModulesFolderName = "external-modules";

// The launch-time copy, from `plugInsFolder` (the bundle's Contents/PlugIns; absent when the
// program has no bundle) into the external-modules folder of `sharedContainer` (absent when there
// is no container location).
void copyShippedPlugins(const std::optional<std::filesystem::path>& plugInsFolder,
                        const std::optional<std::filesystem::path>& sharedContainer);

// <container>/Library/Application Support/external-modules
[[nodiscard]] std::optional<std::filesystem::path> externalModulesPath(
    const std::optional<std::filesystem::path>& sharedContainer);
// That folder, created with its missing parents unless something already exists there; absent
// when it cannot be had.
std::optional<std::filesystem::path> ensureExternalModulesPath(const std::optional<std::filesystem::path>& sharedContainer);
// Every entry below `plugInsFolder` whose relative path ends with ".orybundle3" (case-sensitive),
// nested ones included, in a depth-first walk that lists a folder before what it holds and takes
// the entries of each folder in byte order of their names. Unreadable folders are skipped; an
// unreadable or missing source gives an empty list.
[[nodiscard]] std::vector<std::filesystem::path> shippedPluginPaths(
    const std::optional<std::filesystem::path>& plugInsFolder);

}  // namespace orrery::plugins_manager
