// Reading a whole small file, with a size limit, so that an unexpectedly large file (or a device
// file that never ends) is refused rather than read into memory; replacing a file whole, so that a
// reader sees either the old bytes or the new ones, never a mixture or a truncated file.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "common/expected.h"

namespace orrery::platform {

// The bytes of the regular file at `path`; absent when it cannot be opened or read, is not a regular
// file (a folder, a FIFO, a device), is a symbolic link, or holds more than `maxBytes`. Never waits
// on a writer. A file whose size is known to be over `maxBytes` is refused before it is read; the
// memory a refused read held is handed back.
std::optional<std::string> readFile(const std::filesystem::path& path, std::size_t maxBytes);

// Replaces the file at `path` with `bytes`: written to a temporary file in the same folder (one
// without a name where the file system allows), flushed to disk, then renamed over it. The new file
// gets `mode` less the umask, as a plain create would. No folder is created. On failure nothing at
// `path` has changed and no temporary file is left; a writer killed at any point leaves none that
// outlives the next write of the same file.
Expected<void> writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode);

}  // namespace orrery::platform
