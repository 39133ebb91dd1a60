// Reading the watch battery file the reporter leaves in the shared container.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "common/value.h"

namespace orrery::helper {

// The reporter writes a few hundred bytes; a file larger than this is not one of its files.
inline constexpr std::size_t kWatchFileMaxBytes = 4 << 20;
// The file is two levels deep; text nested deeper than this is refused before it is parsed.
inline constexpr int kWatchFileMaxNesting = 64;

// A device battery map from the file's bytes: a JSON object whose every member is an object. The
// members of each entry pass through as they are, with the one limit that a reply can only carry
// strings, integers, doubles and booleans: a member of another kind (null, array, object, or an
// integer beyond 64 bits) is left out. Keys and strings are made valid for D-Bus (what it refuses,
// a noncharacter in a phone's name say, becomes U+FFFD), so one name never fails a reply. Absent
// for anything else; one member of the wrong kind rejects the whole file.
std::optional<DeviceMap> parseWatchFile(std::string_view bytes);

}  // namespace orrery::helper
