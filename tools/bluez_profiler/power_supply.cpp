// Parsing power-supply names and capacities; reading them is power_supply_read.cpp's.
#include "tools/bluez_profiler/power_supply.h"

#include <algorithm>

namespace orrery::bluez {

namespace {

bool isLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Checks the name from left to right: prefix, 17 address characters, suffix, optional number. The
// first mismatch gives nullopt.
std::optional<std::string> hidBatteryAddress(std::string_view name) {
    constexpr std::string_view kPrefix = "hid-";
    constexpr std::string_view kSuffix = "-battery";
    constexpr std::size_t kAddressLength = 17;
    if (!name.starts_with(kPrefix)) return std::nullopt;
    // substr cannot throw here, as the prefix check proved the name long enough; a short name
    // gives a short view, refused on the next line.
    const std::string_view address = name.substr(kPrefix.size(), kAddressLength);
    if (address.size() != kAddressLength) return std::nullopt;
    for (std::size_t i = 0; i < address.size(); ++i) {
        // Indexes 2, 5, 8, 11 and 14 must hold colons, the other twelve lower-case hex digits.
        const bool separator = i % 3 == 2;
        if (separator ? address[i] != ':' : !isLowerHex(address[i])) return std::nullopt;
    }
    std::string_view rest = name.substr(kPrefix.size() + kAddressLength);
    if (!rest.starts_with(kSuffix)) return std::nullopt;
    rest.remove_prefix(kSuffix.size());
    // Optionally "-<report id>".
    if (!rest.empty()) {
        // So "-battery-3" passes, while "-battery-" and "-battery3" do not.
        if (rest.size() < 2 || rest.front() != '-' || !std::all_of(rest.begin() + 1, rest.end(), isDigit)) return std::nullopt;
    }
    return std::string(address);
}

std::optional<std::uint8_t> parseCapacity(std::string_view text) {
    if (text.ends_with('\n')) text.remove_suffix(1);
    // At most three digits keeps the sum below 1000, so it cannot overflow, and the check against
    // 100 makes the narrowing cast exact. "007" reads as 7.
    if (text.empty() || text.size() > 3 || !std::all_of(text.begin(), text.end(), isDigit)) return std::nullopt;
    int value = 0;
    for (char c : text) value = value * 10 + (c - '0');
    if (value > 100) return std::nullopt;
    return static_cast<std::uint8_t>(value);
}

}  // namespace orrery::bluez
