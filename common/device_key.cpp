/*
 * Plain ASCII character work, independent of locale: one function rewrites an address without
 * checking its form, the other checks the form without rewriting.
 */
#include "common/device_key.h"

namespace orrery {
std::string deviceKey(std::string_view bluetoothAddress) {
    std::string key;
    key.reserve(bluetoothAddress.size());
    for (char c : bluetoothAddress) {
        if (c == ':') key += '-';
        else if (c >= 'A' && c <= 'Z') key += static_cast<char>(c - 'A' + 'a');
        else key += c;
    }
    return key;
}

bool isBluetoothAddress(std::string_view text) {
    if (text.size() != 17) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        // Indices 2, 5, 8, 11 and 14 leave remainder 2 and must hold the colons.
        if (i % 3 == 2 ? c != ':' : !hex) return false;
    }
    return true;
}
}  // namespace orrery
