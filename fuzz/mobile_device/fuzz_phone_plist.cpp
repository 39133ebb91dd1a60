// Fuzzes the conversion of a phone's property lists (any bytes, binary or XML) into PlistValues.
// Besides the sanitizers, it checks that a converted value survives the way back: built into a
// libplist tree as our requests are, and converted again, it is the same value.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "fuzz/mobile_device/phone_message.h"

using orrery::platform::PlistValue;

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

// libplist takes strings as C strings: one holding a NUL cannot make the way back whole.
bool hasStringWithNul(const PlistValue& v) {
    switch (v.kind()) {
    case PlistValue::Kind::String: return v.string().find('\0') != std::string::npos;
    case PlistValue::Kind::Array:
        for (const auto& item : v.array())
            if (hasStringWithNul(item)) return true;
        return false;
    case PlistValue::Kind::Dictionary:
        for (const auto& [key, item] : v.dictionary())
            if (hasStringWithNul(item)) return true;
        return false;
    default: return false;
    }
}

// Equality in which a NaN equals a NaN.
bool same(const PlistValue& a, const PlistValue& b) {
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
    case PlistValue::Kind::Real: return a.real() == b.real() || (std::isnan(a.real()) && std::isnan(b.real()));
    case PlistValue::Kind::Array: {
        if (a.array().size() != b.array().size()) return false;
        for (std::size_t i = 0; i < a.array().size(); ++i)
            if (!same(a.array()[i], b.array()[i])) return false;
        return true;
    }
    case PlistValue::Kind::Dictionary: {
        if (a.dictionary().size() != b.dictionary().size()) return false;
        for (auto i = a.dictionary().begin(), j = b.dictionary().begin(); i != a.dictionary().end(); ++i, ++j)
            if (i->first != j->first || !same(i->second, j->second)) return false;
        return true;
    }
    default: return a == b;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto value = orrery::fuzz::phoneMessage(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!value || hasStringWithNul(*value)) return 0;
    plist_t node = orrery::platform::newPlist(*value);
    const auto again = orrery::platform::plistValue(node);
    plist_free(node);
    check(again.has_value() && same(*value, *again));
    return 0;
}
