// A property list as it comes from a phone: the device library hands the bytes it receives to
// libplist's parser (binary or XML), and the platform turns the tree into a PlistValue. Both fuzz
// targets of this folder take a phone's bytes this way.
#pragma once

#include <plist/plist.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/linux/mobile_device_plist.h"

namespace orrery::fuzz {

inline std::optional<platform::PlistValue> phoneMessage(std::string_view bytes) {
    plist_t node = nullptr;
    plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &node);
    auto value = platform::plistValue(node);
    if (node != nullptr) plist_free(node);
    return value;
}

}  // namespace orrery::fuzz
