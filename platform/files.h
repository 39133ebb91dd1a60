// Whole small files: reading one with a size limit, so that an unexpectedly large file (or a device
// file that never ends) is refused rather than read into memory; and replacing one whole, so that a
// reader never sees half of it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/expected.h"

namespace orrery::platform {

// The file's bytes; absent when it cannot be opened or read, or holds more than `maxBytes`.
std::optional<std::string> readFile(const std::filesystem::path& path, std::size_t maxBytes);

// Replaces the file at `location` with `contents` whole: written to a temporary file in the same
// folder, synced, then renamed over it, with the permissions a plain create would give. No folder
// is created. On failure nothing is changed (an older file stays as it was) and the reason is
// given.
Expected<void> replaceFileContents(const std::filesystem::path& location, std::string_view contents);

}  // namespace orrery::platform
