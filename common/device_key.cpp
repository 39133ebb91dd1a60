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
}  // namespace orrery
