/*
 * Turns a Value into JSON text by switching on its kind; strings go through an escaping helper,
 * the other kinds are formatted in place.
 */
#include "common/value.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace orrery {

namespace {
std::string quoted(const std::string& s) {
    std::string out = "\"";
    // Read as unsigned so that UTF-8 bytes from 0x80 up never compare below 0x20 and are copied
    // unchanged.
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}
}  // namespace

std::string toDisplayString(const Value& v) {
    switch (v.kind()) {
    case Value::Kind::String: return quoted(v.string());
    case Value::Kind::Integer: return std::to_string(v.integer());
    case Value::Kind::Boolean: return v.boolean() ? "true" : "false";
    case Value::Kind::Double: {
        const double d = v.real();
        // JSON has no NaN or infinity.
        if (!std::isfinite(d)) return "null";
        // The shortest text that reads back to the same double.
        char buf[32];
        const auto result = std::to_chars(buf, buf + sizeof buf, d);
        std::string s(buf, result.ptr);
        // 3.0 comes out as "3" and becomes "3.0"; "1e+30" already reads as a double and stays.
        if (s.find_first_of(".eE") == std::string::npos) s += ".0";
        return s;
    }
    }
    return {};
}

}  // namespace orrery
