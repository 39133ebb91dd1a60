// The reporter's query of the phones: every value read has a fallback, every session and
// connection is closed on every path (guards), and the whole query runs on a thread of its own.
#include "watch_reporter/phone_query.h"

#include <cmath>
#include <exception>
#include <thread>

#include "common/device_key.h"

namespace orrery::watch_reporter::phone_query {

namespace {

using platform::PlistDictionary;
using platform::PlistValue;

constexpr const char* kUnreadable = "Unkown";  // the spelling clients compare against

// A string read of the device itself: the string, "" for no value, "Unkown" for another kind.
Value ownString(const std::optional<PlistValue>& value) {
    if (!value) return Value(std::string());
    if (value->isString()) return Value(value->string());
    return Value(kUnreadable);
}

// A number read: integers, reals and booleans as they are, 0 for anything else.
Value number(const std::optional<PlistValue>& value) {
    // The kind is kept rather than converted, so a charging flag may reach batteryMap as a boolean
    // or as a number. chargingFlag accepts both.
    if (value) {
        if (value->isInteger()) return Value(static_cast<long long>(value->integer()));
        if (value->isReal()) return Value(value->real());
        if (value->isBoolean()) return Value(value->boolean());
    }
    return Value(0);
}

// Takes the device out of session and disconnects it however queryDevice leaves.
class SessionGuard {
public:
    explicit SessionGuard(platform::MobileDevice& device) : device_(device) {}
    // The session goes before the connection it runs over. The guard holds only a reference, so
    // the device must outlive it.
    ~SessionGuard() {
        device_.stopSession();
        device_.disconnect();
    }
    SessionGuard(const SessionGuard&) = delete;
    SessionGuard& operator=(const SessionGuard&) = delete;

private:
    platform::MobileDevice& device_;
};

// Closes a service connection however the request leaves.
class ConnectionGuard {
public:
    explicit ConnectionGuard(platform::ServiceConnection& connection) : connection_(connection) {}
    ~ConnectionGuard() { connection_.invalidate(); }
    ConnectionGuard(const ConnectionGuard&) = delete;
    ConnectionGuard& operator=(const ConnectionGuard&) = delete;

private:
    platform::ServiceConnection& connection_;
};

// Gives an integer only where no rounding is needed: 80 and 80.0 give 80, true gives 1, while
// 80.5, NaN, the infinities and strings give nothing.
std::optional<std::int64_t> wholeNumber(const Value& v) {
    switch (v.kind()) {
    case Value::Kind::Integer:
        return v.integer();
    case Value::Kind::Boolean:
        return v.boolean() ? 1 : 0;
    case Value::Kind::Double: {
        const double d = v.real();
        // -2^63 is exact as a double; 2^63 is the first value past the range.
        if (!std::isfinite(d) || std::trunc(d) != d || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
            return std::nullopt;
        // The range test has to come first, because casting a double outside the 64-bit range is
        // undefined behaviour.
        return static_cast<std::int64_t>(d);
    }
    case Value::Kind::String:
        return std::nullopt;
    }
    return std::nullopt;
}

// Only true or exactly one counts as charging: 1 and 1.0 do, while 2, 0.5 and the string "1" do
// not.
bool chargingFlag(const Value& v) {
    switch (v.kind()) {
    case Value::Kind::Boolean:
        return v.boolean();
    case Value::Kind::Integer:
        return v.integer() == 1;
    case Value::Kind::Double:
        return v.real() == 1.0;
    case Value::Kind::String:
        return false;
    }
    return false;
}

}  // namespace

std::optional<PlistDictionary> companionProxyRequest(platform::MobileDevice& device, const PlistDictionary& request) {
    std::unique_ptr<platform::ServiceConnection> connection = device.secureStartService(kCompanionProxyService);
    if (!connection) return std::nullopt;
    // Declared after the owning pointer, so it is destroyed first and invalidates the connection
    // while the object still exists.
    ConnectionGuard closing(*connection);
    if (connection->sendMessage(request, platform::PlistFormat::xml) != platform::SendResult::sent) return std::nullopt;
    std::optional<PlistValue> reply = connection->receiveMessage();
    if (!reply || !reply->isDictionary()) return std::nullopt;
    return reply->dictionary();
}

// The answer is nested: the reply holds "RetrievedValueDictionary", and that dictionary holds the
// value under the requested key. Callers therefore look up the same key once more in what this
// returns.
std::optional<PlistDictionary> getValueFromRegistry(platform::MobileDevice& device, const std::string& gizmo,
                                                    const std::string& key) {
    const PlistDictionary request{{"Command", PlistValue("GetValueFromRegistry")},
                                  {"GetValueGizmoUDIDKey", PlistValue(gizmo)},
                                  {"GetValueKeyKey", PlistValue(key)}};
    auto reply = companionProxyRequest(device, request);
    if (!reply) return std::nullopt;
    auto found = reply->find("RetrievedValueDictionary");
    if (found == reply->end() || !found->second.isDictionary()) return std::nullopt;
    return found->second.dictionary();
}

// Any failure gives an empty string, from a service that does not start to a value of another
// kind. This differs from ownString, which marks another kind with kUnreadable.
std::string registryString(platform::MobileDevice& device, const std::string& gizmo, const std::string& key) {
    auto values = getValueFromRegistry(device, gizmo, key);
    if (!values) return {};
    auto found = values->find(key);
    if (found == values->end() || !found->second.isString()) return {};
    return found->second.string();
}

Value registryNumber(platform::MobileDevice& device, const std::string& gizmo, const std::string& key) {
    auto values = getValueFromRegistry(device, gizmo, key);
    if (!values) return Value(0);
    auto found = values->find(key);
    if (found == values->end()) return Value(0);
    return number(found->second);
}

RecordList queryDevice(platform::MobileDevice& device) {
    // Neither result matters: the reads go ahead in any case.
    device.connect();
    // Placed between connect and startSession so that the device is released even if starting the
    // session or a later read throws.
    SessionGuard session(device);
    device.startSession();

    const std::string battery(kBatteryDomain);
    DeviceRecord own;
    own["name"] = ownString(device.copyValue(std::nullopt, "DeviceName"));
    own["batteryLevel"] = number(device.copyValue(battery, "BatteryCurrentCapacity"));
    own["isCharging"] = number(device.copyValue(battery, "BatteryIsCharging"));
    own["bluetoothAddress"] = ownString(device.copyValue(std::nullopt, "BluetoothAddress"));
    own["class"] = ownString(device.copyValue(std::nullopt, "DeviceClass"));

    // The list takes a copy of the record, so own can still be read on the next line.
    RecordList result{own};
    // The comparison is with the exact string, so the fallbacks "" and "Unkown" also end the query
    // here, with only the device's own record.
    if (own["class"] != Value("iPhone")) return result;

    // From here on a failure costs only the watches: each early return still hands back the
    // phone's own record.
    auto registry =
        companionProxyRequest(device, PlistDictionary{{"Command", PlistValue("GetDeviceRegistry")}});
    if (!registry) return result;
    auto paired = registry->find("PairedDevicesArray");
    if (paired == registry->end() || !paired->second.isArray()) return result;
    // Every registry read opens its own connection, and a watch takes six of them, counting the
    // class check. A phone with two watches thus makes 13 requests, including the one for the
    // registry.
    for (const PlistValue& element : paired->second.array()) {
        if (!element.isString()) continue;
        // The reference points into registry, which has to stay alive and unchanged until the loop
        // ends.
        const std::string& gizmo = element.string();
        // A failed class read gives "", so such an entry is skipped just like a paired device of
        // another class.
        if (registryString(device, gizmo, "DeviceClass") != "Watch") continue;
        DeviceRecord watch;
        watch["name"] = Value(registryString(device, gizmo, "DeviceName"));
        watch["batteryLevel"] = registryNumber(device, gizmo, "BatteryCurrentCapacity");
        watch["isCharging"] = registryNumber(device, gizmo, "BatteryIsCharging");
        watch["bluetoothAddress"] = Value(registryString(device, gizmo, "BluetoothAddress"));
        watch["class"] = Value(registryString(device, gizmo, "DeviceClass"));
        result.push_back(std::move(watch));
    }
    return result;
}

RecordList deviceRecords(platform::MobileDeviceFramework& framework) {
    RecordList records;
    auto list = framework.createDeviceList();
    if (!list) return records;
    for (const auto& device : *list) {
        if (!device) continue;
        // Devices are queried one after another, and each one's session is closed before the next
        // is opened.
        RecordList own = queryDevice(*device);
        records.insert(records.end(), std::make_move_iterator(own.begin()), std::make_move_iterator(own.end()));
    }
    return records;
}

DeviceBatteryMap batteryMap(const RecordList& records) {
    DeviceBatteryMap map;
    for (const DeviceRecord& record : records) {
        auto address = record.find("bluetoothAddress");
        if (address == record.end() || !address->second.isString()) continue;
        EntryMap entry;
        auto level = record.find("batteryLevel");
        std::optional<std::int64_t> whole = level == record.end() ? std::nullopt : wholeNumber(level->second);
        // -1 stands for a level that is absent or not whole, such as 80.5. A level that could not
        // be read arrives as the fallback 0 from number or registryNumber and stays 0.
        entry["batteryLevel"] = Value(static_cast<long long>(whole.value_or(-1)));
        auto charging = record.find("isCharging");
        entry["isCharging"] = Value(charging != record.end() && chargingFlag(charging->second));
        auto name = record.find("name");
        // "Unknown" replaces only an absent or non-string name. An empty name is a string and is
        // kept.
        entry["name"] = name != record.end() && name->second.isString() ? name->second : Value("Unknown");
        map[deviceKey(address->second.string())] = std::move(entry);
    }
    return map;
}

void getMobileDevicesData(std::shared_ptr<platform::MobileDeviceFramework> framework, platform::RunLoop& mainLoop,
                          Completion completion) {
    // The thread is detached, so it shares ownership of the framework to keep it alive. The run
    // loop is held only by reference and must outlive the query.
    std::thread([framework = std::move(framework), &mainLoop, completion = std::move(completion)]() mutable {
        DeviceBatteryMap map;
        // An exception leaving a thread's function would terminate the process, so a failed query
        // ends here without posting anything.
        try {
            map = batteryMap(deviceRecords(*framework));
        } catch (const std::exception&) {
            // Only allocation can fail here; a half-read map must not replace the file.
            return;
        }
        // The completion is handed to the loop rather than called here, so it does not run on the
        // query's thread. Both captures are moved, which is why the lambdas are mutable.
        mainLoop.post([completion = std::move(completion), map = std::move(map)]() mutable { completion(std::move(map)); });
    }).detach();
}

}  // namespace orrery::watch_reporter::phone_query
