// The device framework through which the watch reporter reaches iPhones: the list of devices the
// computer knows, a lockdown connection and session per device, value copies, and service
// connections that exchange property-list messages (the phone's companion proxy).
//
// Every operation reports failure by its result (an absent value, a null connection, a SendResult)
// and never throws across this interface. Nothing here bounds the time a call may take: a
// device that stops answering can keep a call waiting, so callers that must end bound the whole
// query themselves.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orrery::platform {

// A property-list value: string, integer, real, boolean, data, array or dictionary.
class PlistValue {
public:
    using Data = std::vector<std::uint8_t>;
    using Array = std::vector<PlistValue>;
    using Dictionary = std::map<std::string, PlistValue>;
    enum class Kind : std::uint8_t { String, Integer, Real, Boolean, Data, Array, Dictionary };

    PlistValue() : v_(std::string()) {}
    PlistValue(std::string s) : v_(std::move(s)) {}
    PlistValue(const char* s) : v_(std::string(s)) {}
    PlistValue(std::int64_t i) : v_(i) {}
    PlistValue(int i) : v_(std::int64_t{i}) {}
    PlistValue(double d) : v_(d) {}
    PlistValue(bool b) : v_(b) {}
    PlistValue(Data d) : v_(std::move(d)) {}
    PlistValue(Array a) : v_(std::move(a)) {}
    PlistValue(Dictionary d) : v_(std::move(d)) {}

    [[nodiscard]] Kind kind() const { return static_cast<Kind>(v_.index()); }
    [[nodiscard]] bool isString() const { return kind() == Kind::String; }
    [[nodiscard]] bool isInteger() const { return kind() == Kind::Integer; }
    [[nodiscard]] bool isReal() const { return kind() == Kind::Real; }
    [[nodiscard]] bool isBoolean() const { return kind() == Kind::Boolean; }
    [[nodiscard]] bool isArray() const { return kind() == Kind::Array; }
    [[nodiscard]] bool isDictionary() const { return kind() == Kind::Dictionary; }

    // Accessors of the held kind; the wrong one throws std::bad_variant_access.
    [[nodiscard]] const std::string& string() const { return std::get<std::string>(v_); }
    [[nodiscard]] std::int64_t integer() const { return std::get<std::int64_t>(v_); }
    [[nodiscard]] double real() const { return std::get<double>(v_); }
    [[nodiscard]] bool boolean() const { return std::get<bool>(v_); }
    [[nodiscard]] const Data& data() const { return std::get<Data>(v_); }
    [[nodiscard]] const Array& array() const { return std::get<Array>(v_); }
    [[nodiscard]] const Dictionary& dictionary() const { return std::get<Dictionary>(v_); }

    friend bool operator==(const PlistValue&, const PlistValue&) = default;

private:
    std::variant<std::string, std::int64_t, double, bool, Data, Array, Dictionary> v_;
};

using PlistDictionary = PlistValue::Dictionary;

// Message formats of a service connection.
enum class PlistFormat : std::uint8_t { xml, binary };

// The outcome of sending one message.
enum class SendResult : std::uint8_t {
    sent,            // the whole message went out
    closed,          // the connection was invalidated, or the other end accepts no further message
    invalidMessage,  // the message could not be encoded in the format asked for
    failed,          // the connection failed while sending
};

// One open connection to a service on a device. Closed by invalidate() or, at the latest, when
// destroyed.
class ServiceConnection {
public:
    virtual ~ServiceConnection() = default;
    [[nodiscard]] virtual SendResult sendMessage(const PlistDictionary& message, PlistFormat format) = 0;
    // The next message; absent when none comes (closed, malformed, or the connection failed).
    virtual std::optional<PlistValue> receiveMessage() = 0;
    virtual void invalidate() = 0;
};

// One device of the list. Its results are informational: callers go on whatever they say.
class MobileDevice {
public:
    virtual ~MobileDevice() = default;
    virtual bool connect() = 0;
    virtual bool startSession() = 0;
    // The value of `key` in `domain` (none: the device's top level); absent when there is none.
    virtual std::optional<PlistValue> copyValue(std::optional<std::string_view> domain, std::string_view key) = 0;
    // A connection to the named service, or null when it cannot be started.
    virtual std::unique_ptr<ServiceConnection> secureStartService(std::string_view service) = 0;
    virtual bool stopSession() = 0;
    virtual bool disconnect() = 0;
};

class MobileDeviceFramework {
public:
    using DeviceList = std::vector<std::unique_ptr<MobileDevice>>;
    virtual ~MobileDeviceFramework() = default;
    // The devices known at this moment, in the framework's order (null elements possible); absent
    // when the list cannot be had.
    virtual std::optional<DeviceList> createDeviceList() = 0;
};

// The framework of the platform the program is built with.
std::unique_ptr<MobileDeviceFramework> makeMobileDeviceFramework();

}  // namespace orrery::platform
