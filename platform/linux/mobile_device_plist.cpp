/*
 * Converts property lists between libplist nodes and PlistValue in both directions, recursing
 * through arrays and dictionaries. The device code passes replies and lockdown values to
 * plistValue, and outgoing messages to newPlist. Reading copies what it needs and leaves the node
 * to the caller; building returns a new tree that the caller releases with plist_free.
 */
#include "platform/linux/mobile_device_plist.h"

#include <cstdint>
#include <cstdlib>

#include "platform/linux/system/plist_text.h"

namespace orrery::platform {

std::optional<PlistValue> plistValue(plist_t node) {
    if (node == nullptr) return std::nullopt;
    switch (plist_get_node_type(node)) {
    case PLIST_STRING: {
        auto text = platform::plistString(node);
        if (!text) return std::nullopt;
        return PlistValue(std::move(*text));
    }
    case PLIST_UINT: {
        uint64_t v = 0;
        plist_get_uint_val(node, &v);
        // Negative integers travel as their two's complement.
        return PlistValue(static_cast<std::int64_t>(v));
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return PlistValue(d);
    }
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return PlistValue(b != 0);
    }
    case PLIST_DATA: {
        char* bytes = nullptr;
        uint64_t length = 0;
        // libplist hands out an allocated copy of the bytes, so they are copied into the vector
        // first and then freed here.
        plist_get_data_val(node, &bytes, &length);
        PlistValue::Data data;
        if (bytes != nullptr) data.assign(bytes, bytes + length);
        std::free(bytes);
        return PlistValue(std::move(data));
    }
    case PLIST_ARRAY: {
        PlistValue::Array array;
        const uint32_t n = plist_array_get_size(node);
        // An element without a conversion is dropped and later ones move up: string, date, integer
        // becomes two elements, the integer at index 1.
        for (uint32_t i = 0; i < n; ++i)
            if (auto v = plistValue(plist_array_get_item(node, i))) array.push_back(std::move(*v));
        return PlistValue(std::move(array));
    }
    case PLIST_DICT: {
        PlistDictionary dictionary;
        forEachPlistMember(node, [&dictionary](const std::string& key, plist_t item) {
            // A member that cannot be converted looks the same to the caller as a missing key.
            if (auto v = plistValue(item)) dictionary.emplace(key, std::move(*v));
        });
        return PlistValue(std::move(dictionary));
    }
    default:
        return std::nullopt;  // dates, UIDs, keys: not used by any caller
    }
}

plist_t newPlist(const PlistValue& value) {
    switch (value.kind()) {
    case PlistValue::Kind::String:
        return plist_new_string(value.string().c_str());
    case PlistValue::Kind::Integer:
        // -1 is stored as 18446744073709551615, which the cast in plistValue turns back into -1.
        return plist_new_uint(static_cast<uint64_t>(value.integer()));
    case PlistValue::Kind::Real:
        return plist_new_real(value.real());
    case PlistValue::Kind::Boolean:
        return plist_new_bool(value.boolean() ? 1 : 0);
    case PlistValue::Kind::Data: {
        const auto& data = value.data();
        return plist_new_data(reinterpret_cast<const char*>(data.data()), data.size());
    }
    case PlistValue::Kind::Array: {
        plist_t array = plist_new_array();
        // The array takes ownership of each appended node, so freeing the root frees them all.
        for (const auto& item : value.array()) plist_array_append_item(array, newPlist(item));
        return array;
    }
    case PlistValue::Kind::Dictionary: {
        plist_t dict = plist_new_dict();
        for (const auto& [key, item] : value.dictionary()) plist_dict_set_item(dict, key.c_str(), newPlist(item));
        return dict;
    }
    }
    return plist_new_string("");
}

}  // namespace orrery::platform
