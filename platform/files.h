// Reading a whole small file, with a size limit, so that an unexpectedly large file (or a device
// file that never ends) is refused rather than read into memory.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace orrery::platform {

// The file's bytes; absent when it cannot be opened or read, or holds more than `maxBytes`.
std::optional<std::string> readFile(const std::filesystem::path& path, std::size_t maxBytes);

}  // namespace orrery::platform
