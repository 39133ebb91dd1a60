// The values that travel in every reply and file: a string, a 64-bit integer, a double or a boolean.
//
// Construction is explicit about the kind: an integer literal is an integer, a double literal a
// double, `true` a boolean and a string literal a string. Every other type (pointers, chars,
// unsigned 64-bit values that may not fit) is refused at compile time, so no path can turn an
// integer into a double or a boolean into an integer by accident.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace orrery {

class Value {
public:
    enum class Kind : std::uint8_t { String, Integer, Double, Boolean };

    Value() : v_(std::int64_t{0}) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(bool b) : v_(b) {}
    Value(double d) : v_(d) {}
    Value(int i) : v_(std::int64_t{i}) {}
    Value(long i) : v_(static_cast<std::int64_t>(i)) {}
    Value(long long i) : v_(static_cast<std::int64_t>(i)) {}
    Value(unsigned int i) : v_(static_cast<std::int64_t>(i)) {}
    // Anything else would convert silently; refuse it.
    template <typename T>
        requires(!std::is_same_v<std::remove_cvref_t<T>, Value>)
    Value(T) = delete;

    [[nodiscard]] Kind kind() const { return static_cast<Kind>(v_.index()); }
    [[nodiscard]] bool isString() const { return kind() == Kind::String; }
    [[nodiscard]] bool isInteger() const { return kind() == Kind::Integer; }
    [[nodiscard]] bool isDouble() const { return kind() == Kind::Double; }
    [[nodiscard]] bool isBoolean() const { return kind() == Kind::Boolean; }

    // Accessors of the held kind; calling the wrong one is a programming error (std::bad_variant_access).
    [[nodiscard]] const std::string& string() const { return std::get<std::string>(v_); }
    [[nodiscard]] std::int64_t integer() const { return std::get<std::int64_t>(v_); }
    [[nodiscard]] double real() const { return std::get<double>(v_); }
    [[nodiscard]] bool boolean() const { return std::get<bool>(v_); }

    [[nodiscard]] const std::variant<std::string, std::int64_t, double, bool>& variant() const { return v_; }

    friend bool operator==(const Value&, const Value&) = default;

private:
    std::variant<std::string, std::int64_t, double, bool> v_;
};

// One sensor or one Bluetooth device: field name to value.
using EntryMap = std::map<std::string, Value>;
// Sensor identifier (SMC key, fan key or HID code) to its entry.
using SensorMap = std::map<std::string, EntryMap>;
// Device key to its entry.
using DeviceMap = std::map<std::string, EntryMap>;

// For test failure messages and the command-line client: the value as JSON text, kind kept
// (an integer prints without a decimal point, a double always with one).
std::string toDisplayString(const Value& v);

}  // namespace orrery
