// Where the watch reporter leaves the device batteries for the helper: applewatchbt.json in the
// shared group container's "Library/Application Support" folder. The reporter writes it, the
// helper only reads it.
#pragma once

#include <filesystem>
#include <optional>

namespace orrery {

inline constexpr const char* kWatchFileName = "applewatchbt.json";

inline std::filesystem::path watchFileInContainer(const std::filesystem::path& container) {
    return container / "Library" / "Application Support" / kWatchFileName;
}

// The same, or absent when there is no container.
inline std::optional<std::filesystem::path> watchFileLocation(const std::optional<std::filesystem::path>& container) {
    if (!container) return std::nullopt;
    return watchFileInContainer(*container);
}

}  // namespace orrery
