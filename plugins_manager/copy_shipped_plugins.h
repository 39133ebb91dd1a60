// Copies the plug-in bundles shipped in the manager's Contents/PlugIns into the shared container's
// "Library/Application Support/external-modules" folder at every launch, each replacing the copy an
// earlier launch left there.
//
// Each plug-in is copied whole into a fresh temporary entry inside external-modules and then
// renamed into place, so whoever loads the folder sees the earlier copy or the new one, never a
// half-made one; the copies run under a lock on the external-modules folder, so two managers
// started together copy one after the other, and the temporaries a killed manager left are removed
// under that lock. Every entry is made relative to a descriptor of its folder and without
// following links: a link put at external-modules or at one of its folders below the container, or
// swapped in while the copy runs, is never written through, so nothing outside the destination
// folder is ever written. Links inside a plug-in are copied as links; the walk of the source does
// not descend through them.
//
// Failures are dropped one plug-in at a time: a plug-in that cannot be copied keeps the copy an
// earlier launch left (if any) and the next one is tried; without a destination nothing is copied.
// The container itself is never created here (platform::provisionGroupContainer makes it private).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace orrery::plugins_manager {

// The folder names below the shared container, as the plug-in host looks for them.
inline constexpr const char* kLibraryFolderName = "Library";
inline constexpr const char* kApplicationSupportFolderName = "Application Support";
inline constexpr const char* kExternalModulesFolderName = "external-modules";
// The start of the name of a copy in progress inside external-modules (it never ends with the
// plug-in suffix, so the plug-in host passes it by).
inline constexpr const char* kCopyInProgressPrefix = ".orrery-copy-";

// Runs after each entry of a plug-in has been written into its temporary copy; tests use it to
// change the destination at that moment, as another process could.
using CopyStepHook = std::function<void()>;

// The launch-time copy, from `plugInsFolder` (the bundle's Contents/PlugIns; absent when the
// program has no bundle) into the external-modules folder of `sharedContainer` (absent when there
// is no container). The folders below the container are created when missing.
void copyShippedPlugins(const std::optional<std::filesystem::path>& plugInsFolder,
                        const std::optional<std::filesystem::path>& sharedContainer,
                        const CopyStepHook& afterEachEntry = {});

// <container>/Library/Application Support/external-modules
[[nodiscard]] std::optional<std::filesystem::path> externalModulesPath(
    const std::optional<std::filesystem::path>& sharedContainer);
// Every entry below `plugInsFolder` whose relative path ends with ".orybundle3" (case-sensitive),
// nested ones included, in a depth-first walk that lists a folder before what it holds and takes
// the entries of each folder in byte order of their names. Unreadable folders are skipped; an
// unreadable or missing source gives an empty list.
[[nodiscard]] std::vector<std::filesystem::path> shippedPluginPaths(
    const std::optional<std::filesystem::path>& plugInsFolder);

}  // namespace orrery::plugins_manager
