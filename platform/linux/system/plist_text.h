// Reading libplist strings and dictionary keys safely: libplist's own getters assert (and so abort
// the program) when a string or a key holds a NUL byte, which any outside property list can
// contain (a phone's reply, a binary Info.plist). These read strings by length, and leave out the
// members whose key holds a NUL: no caller looks such a key up.
#pragma once

#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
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

// The text of a dictionary's key node; absent when it holds a NUL byte or cannot be read.
inline std::optional<std::string> plistKey(plist_t keyNode) {
    if (keyNode == nullptr || plist_get_node_type(keyNode) != PLIST_KEY) return std::nullopt;
    // libplist has no getter of a key's length, but its XML writer copies the key whole, and XML
    // escaping never writes a NUL: the key holds one exactly when its XML text does.
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(keyNode, &xml, &length);
    if (xml == nullptr) return std::nullopt;
    const bool holdsNul = std::memchr(xml, '\0', length) != nullptr;
    plist_to_xml_free(xml);
    if (holdsNul) return std::nullopt;
    char* key = nullptr;
    plist_get_key_val(keyNode, &key);
    if (key == nullptr) return std::nullopt;
    std::string text(key);
    std::free(key);
    return text;
}

// Calls visit(key, value) for each member of a PLIST_DICT node, in order, leaving out those whose
// key plistKey cannot read.
template <typename Visit>
void forEachPlistMember(plist_t dict, Visit&& visit) {
    if (dict == nullptr || plist_get_node_type(dict) != PLIST_DICT) return;
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(dict, &it);
    if (it == nullptr) return;
    for (;;) {
        plist_t value = nullptr;
        plist_dict_next_item(dict, it, nullptr, &value);
        if (value == nullptr) break;
        if (auto key = plistKey(plist_dict_item_get_key(value))) visit(*key, value);
    }
    std::free(it);
}

}  // namespace orrery::platform
