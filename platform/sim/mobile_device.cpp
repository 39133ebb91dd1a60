/*
 * Simulates attached devices and their companion proxy from a JSON array, logging the operations
 * asked of them. The framework puts the array behind a shared pointer to const, and each device
 * and connection holds that pointer plus an index, so they can outlive the framework without
 * copying the data. Control runs from createDeviceList to a device, then through
 * secureStartService to a connection, whose reply is built from the device's element and converted
 * by plistFromJson. The log is shared the same way, so lines from several devices land in one
 * sequence.
 */
#include "platform/sim/mobile_device.h"

#include <cstdint>

#include "platform/sim/machine.h"

namespace orrery::sim {

namespace {

using Json = nlohmann::ordered_json;
using platform::PlistDictionary;
using platform::PlistValue;

// "GetDeviceRegistry", "GetValueFromRegistry <gizmo> <key>", or "?" for a request without a command.
std::string describe(const PlistDictionary& request) {
    // A missing field and one that isn't a string both read as "?", so a malformed request still
    // gets a log line.
    auto text = [&](const char* name) {
        auto found = request.find(name);
        return found != request.end() && found->second.isString() ? found->second.string() : std::string("?");
    };
    std::string out = text("Command");
    if (out == "GetValueFromRegistry") out += " " + text("GetValueGizmoUDIDKey") + " " + text("GetValueKeyKey");
    return out;
}

// A refusal is an ordinary reply dictionary. The caller receives it as a message, whereas an empty
// optional from receiveMessage means there was no reply at all.
PlistDictionary errorReply(const char* error) { return PlistDictionary{{"Error", PlistValue(error)}}; }

// The companion proxy's answer to one request.
PlistDictionary companionReply(const Json& proxy, const PlistDictionary& request) {
    auto command = request.find("Command");
    if (command == request.end() || !command->second.isString()) return errorReply("UnknownCommand");
    if (command->second.string() == "GetDeviceRegistry") {
        if (!proxy.contains("PairedDevicesArray")) return errorReply("NoPairedWatches");
        // A null "PairedDevicesArray" converts to no value and is answered as if it were absent.
        // An empty array does convert, and is returned as an empty list.
        auto paired = plistFromJson(proxy.at("PairedDevicesArray"));
        if (!paired) return errorReply("NoPairedWatches");
        return PlistDictionary{{"PairedDevicesArray", std::move(*paired)}};
    }
    if (command->second.string() == "GetValueFromRegistry") {
        auto gizmo = request.find("GetValueGizmoUDIDKey");
        auto key = request.find("GetValueKeyKey");
        // Both names must be present as strings before the registry is consulted, because string()
        // is called on them below.
        if (gizmo == request.end() || key == request.end() || !gizmo->second.isString() || !key->second.isString())
            return errorReply("NoSuchValue");
        if (!proxy.contains("registry")) return errorReply("NoSuchValue");
        const Json& registry = proxy.at("registry");
        if (!registry.contains(gizmo->second.string())) return errorReply("NoSuchValue");
        const Json& values = registry.at(gizmo->second.string());
        if (!values.is_object() || !values.contains(key->second.string())) return errorReply("NoSuchValue");
        // A registry value of null counts as missing.
        auto value = plistFromJson(values.at(key->second.string()));
        if (!value) return errorReply("NoSuchValue");
        // The value is wrapped under its own key: asking for key "K" with value 5 gives
        // {"RetrievedValueDictionary": {"K": 5}}.
        return PlistDictionary{{"RetrievedValueDictionary", PlistDictionary{{key->second.string(), std::move(*value)}}}};
    }
    return errorReply("UnknownCommand");
}

// One request, one reply, then the phone closes the connection.
class SimServiceConnection final : public platform::ServiceConnection {
public:
    SimServiceConnection(std::shared_ptr<const Json> devices, std::size_t index, std::string name,
                         std::shared_ptr<MobileDeviceLog> log)
        : devices_(std::move(devices)), index_(index), name_(std::move(name)), log_(std::move(log)) {}
    // Logs the closing of a connection that was dropped without invalidate(). One already
    // invalidated adds no second line here.
    ~SimServiceConnection() override {
        if (open_) invalidate();
    }

    platform::SendResult sendMessage(const PlistDictionary& message, platform::PlistFormat) override {
        // Logged before the state check, so a send that is turned away as closed still shows up.
        log_->add(name_ + " send " + describe(message));
        // The phone takes one request per connection.
        if (!open_ || request_) return platform::SendResult::closed;
        request_ = message;
        return platform::SendResult::sent;
    }

    std::optional<PlistValue> receiveMessage() override {
        log_->add(name_ + " receive");
        // No reply comes before a request, after invalidate(), or on a second call; the log line
        // above is written in those cases too.
        if (!open_ || !request_ || answered_) return std::nullopt;
        answered_ = true;
        // The reply is worked out now, not when the request was sent. at() relies on
        // secureStartService having checked that the element has a "companionProxy".
        return PlistValue(companionReply((*devices_)[index_].at("companionProxy"), *request_));
    }

    void invalidate() override {
        log_->add(name_ + " invalidate");
        open_ = false;
    }

private:
    std::shared_ptr<const Json> devices_;
    std::size_t index_;
    std::string name_;
    std::shared_ptr<MobileDeviceLog> log_;
    std::optional<PlistDictionary> request_;
    bool answered_ = false;
    bool open_ = true;
};

// Keeps no connection or session state: the calls succeed in any order, and the log is where a
// test can check the order.
class SimMobileDevice final : public platform::MobileDevice {
public:
    SimMobileDevice(std::shared_ptr<const Json> devices, std::size_t index, std::shared_ptr<MobileDeviceLog> log)
        : devices_(std::move(devices)), index_(index), name_("device" + std::to_string(index)), log_(std::move(log)) {}

    bool connect() override {
        log_->add(name_ + " connect");
        return true;
    }
    bool startSession() override {
        log_->add(name_ + " startSession");
        return true;
    }
    std::optional<PlistValue> copyValue(std::optional<std::string_view> domain, std::string_view key) override {
        // The domain and key form one flat member name, not a nested lookup: domain
        // "com.apple.mobile.battery" with key "K" is looked up as "com.apple.mobile.battery/K" in
        // `values`. Without a domain the bare key is used.
        std::string name = domain ? std::string(*domain) + "/" + std::string(key) : std::string(key);
        log_->add(name_ + " copyValue " + name);
        const Json& device = (*devices_)[index_];
        if (!device.contains("values")) return std::nullopt;
        const Json& values = device.at("values");
        if (!values.contains(name)) return std::nullopt;
        return plistFromJson(values.at(name));
    }
    std::unique_ptr<platform::ServiceConnection> secureStartService(std::string_view service) override {
        const Json& device = (*devices_)[index_];
        // Decided before logging, because the line differs: a refused start ends in "refused" and
        // gives a null pointer.
        if (service != "com.apple.companion_proxy" || !device.contains("companionProxy")) {
            log_->add(name_ + " startService " + std::string(service) + " refused");
            return nullptr;
        }
        log_->add(name_ + " startService " + std::string(service));
        return std::make_unique<SimServiceConnection>(devices_, index_, name_, log_);
    }
    bool stopSession() override {
        log_->add(name_ + " stopSession");
        return true;
    }
    bool disconnect() override {
        log_->add(name_ + " disconnect");
        return true;
    }

private:
    std::shared_ptr<const Json> devices_;
    std::size_t index_;
    std::string name_;
    std::shared_ptr<MobileDeviceLog> log_;
};

}  // namespace

// The lock keeps concurrent adds whole, since all devices and connections of a framework write
// here.
void MobileDeviceLog::add(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
}

// Returns a copy taken under the lock, so the caller can read it while more lines are added.
std::vector<std::string> MobileDeviceLog::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

// Recurses through arrays and objects, dropping elements that have no property-list form. [1,
// null, 2] therefore becomes two elements, with 2 moving to index 1, and an object loses its null
// members.
std::optional<PlistValue> plistFromJson(const Json& json) {
    switch (json.type()) {
    case Json::value_t::string:
        return PlistValue(json.get<std::string>());
    case Json::value_t::boolean:
        return PlistValue(json.get<bool>());
    case Json::value_t::number_integer:
        return PlistValue(json.get<std::int64_t>());
    // The JSON parser stores non-negative integers as unsigned, so a plain 5 comes through here.
    // 18446744073709551615 becomes -1.
    case Json::value_t::number_unsigned: {
        // Property-list integers are 64-bit; larger values keep their bit pattern.
        return PlistValue(static_cast<std::int64_t>(json.get<std::uint64_t>()));
    }
    case Json::value_t::number_float:
        return PlistValue(json.get<double>());
    case Json::value_t::array: {
        PlistValue::Array array;
        for (const Json& element : json)
            if (auto value = plistFromJson(element)) array.push_back(std::move(*value));
        return PlistValue(std::move(array));
    }
    case Json::value_t::object: {
        PlistDictionary dictionary;
        for (const auto& [key, element] : json.items())
            if (auto value = plistFromJson(element)) dictionary.emplace(key, std::move(*value));
        return PlistValue(std::move(dictionary));
    }
    // Null lands here, and callers treat the empty result as "no such value".
    default:
        return std::nullopt;
    }
}

SimMobileDeviceFramework::SimMobileDeviceFramework(Json devices, std::shared_ptr<MobileDeviceLog> log)
    : devices_(std::make_shared<const Json>(std::move(devices))), log_(std::move(log)) {}

// Data that isn't an array gives an empty list, not an empty optional.
std::optional<platform::MobileDeviceFramework::DeviceList> SimMobileDeviceFramework::createDeviceList() {
    DeviceList list;
    if (!devices_->is_array()) return list;
    for (std::size_t i = 0; i < devices_->size(); ++i) {
        // A null element of the file is a null element of the list.
        if ((*devices_)[i].is_null()) list.push_back(nullptr);
        else list.push_back(std::make_unique<SimMobileDevice>(devices_, i, log_));
    }
    return list;
}

}  // namespace orrery::sim
