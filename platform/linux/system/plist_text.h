// Reading libplist strings safely: libplist's own string getter asserts (and so aborts the
// program) when a string holds a NUL byte, which any outside property list can contain. These
// read by length instead.
#pragma once

#include <plist/plist.h>

#include <optional>
#include <string>

namespace orrery::platform {

// The bytes of a PLIST_STRING node; absent for any other node.
inline std::optional<std::string> plistString(plist_t node) {
    if (node == nullptr || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
    uint64_t length = 0;
    const char* bytes = plist_get_string_ptr(node, &length);
    if (bytes == nullptr) return std::nullopt;
    return std::string(bytes, static_cast<std::size_t>(length));
}

}  // namespace orrery::platform
