// The phone query on the simulated device framework: records of a device and its watches, the
// session and connection discipline, and the records -> battery map rules.
#include "watch_reporter/phone_query.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

#include "platform/sim/mobile_device.h"
#include "platform/fakes/virtual_run_loop.h"
#include "tests/support/pump.h"
#include "tests/watch_reporter/phone_and_watch.h"

namespace orrery::watch_reporter::phone_query {
namespace {

using Json = nlohmann::ordered_json;
using platform::PlistDictionary;
using platform::PlistValue;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Fills in all five fields, whatever kind of value each one is given, so a test can put a number
// where a name belongs. A test that needs a field to be absent erases it afterwards, because
// absent and wrong-kind fields are separate cases.
DeviceRecord record(Value name, Value level, Value charging, Value address, Value cls) {
    return DeviceRecord{{"name", std::move(name)},
                        {"batteryLevel", std::move(level)},
                        {"isCharging", std::move(charging)},
                        {"bluetoothAddress", std::move(address)},
                        {"class", std::move(cls)}};
}

// Builds what the battery map should hold for one device. The level is an integer here, so
// expected levels are written as whole numbers even when the record gave a real.
EntryMap entry(long long level, bool charging, std::string name) {
    return EntryMap{{"batteryLevel", Value(level)}, {"isCharging", Value(charging)}, {"name", Value(std::move(name))}};
}

// ---- records -> battery map ----

TEST(BatteryMap, ConvertsEachFieldByItsRule) {
    struct Case {
        const char* what;
        DeviceRecord record;
        EntryMap expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A level is kept when it is an integer, even a negative one, or a real that is whole and fits
    // in 64 bits: 55.0 gives 55, but 55.5, NaN and 1e300 give -1. A boolean true counts as 1,
    // while the string "80" gives -1. Charging is true for true or a number equal to 1, so 2 and
    // "true" give false. A name that is not a string becomes Unknown, but an empty string is a
    // valid name and stays empty.
    const Case cases[] = {
        {"plain phone", record("Phone", 80, false, "AA:BB:CC:DD:EE:FF", "iPhone"), entry(80, false, "Phone")},
        {"whole real level", record("P", 55.0, true, "a", "x"), entry(55, true, "P")},
        {"fractional level", record("P", 55.5, true, "a", "x"), entry(-1, true, "P")},
        {"NaN level", record("P", nan, true, "a", "x"), entry(-1, true, "P")},
        {"level past 64 bits", record("P", 1e300, true, "a", "x"), entry(-1, true, "P")},
        {"boolean level", record("P", true, false, "a", "x"), entry(1, false, "P")},
        {"string level", record("P", "80", false, "a", "x"), entry(-1, false, "P")},
        {"negative level kept", record("P", -3, false, "a", "x"), entry(-3, false, "P")},
        {"charging integer 1", record("P", 1, 1, "a", "x"), entry(1, true, "P")},
        {"charging real 1", record("P", 1, 1.0, "a", "x"), entry(1, true, "P")},
        {"charging integer 2", record("P", 1, 2, "a", "x"), entry(1, false, "P")},
        {"charging string", record("P", 1, "true", "a", "x"), entry(1, false, "P")},
        {"name not a string", record(7, 1, false, "a", "x"), entry(1, false, "Unknown")},
        {"empty name", record("", 0, 0, "a", ""), entry(0, false, "")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DeviceBatteryMap map = batteryMap({c.record});
        // This has to stop the test on failure, since the next line dereferences the first element
        // and an empty map has none.
        ASSERT_EQ(map.size(), 1U);
        EXPECT_EQ(map.begin()->second, c.expected);
    }
}

// A missing address or one that is not a string drops the record, whereas an empty string is still
// an address and gives an entry under the empty key. Five records therefore yield three entries.
TEST(BatteryMap, KeysByDeviceKeyAndSkipsRecordsWithoutAStringAddress) {
    DeviceRecord noAddress = record("A", 1, false, "x", "iPhone");
    noAddress.erase("bluetoothAddress");
    // The level, charging state and name passed here are placeholders, erased below. The expected
    // entry shows the defaults for absent fields: level -1, not charging, name Unknown. A level of
    // 0, as in the record for Nobody, is a real reading and stays 0.
    DeviceRecord noLevelOrCharging = record("D", 0, false, "11:22:33:44:55:66", "Watch");
    noLevelOrCharging.erase("batteryLevel");
    noLevelOrCharging.erase("isCharging");
    noLevelOrCharging.erase("name");
    const RecordList records = {
        record("Phone", 80, false, "AA:BB:CC:DD:EE:FF", "iPhone"),
        noAddress,
        record("B", 2, false, 42, "iPhone"),  // address of the wrong kind
        record("Nobody", 0, 0, "", ""),
        noLevelOrCharging,
    };
    DeviceBatteryMap map = batteryMap(records);
    EXPECT_EQ(map, (DeviceBatteryMap{{"aa-bb-cc-dd-ee-ff", entry(80, false, "Phone")},
                                     {"", entry(0, false, "Nobody")},
                                     {"11-22-33-44-55-66", entry(-1, false, "Unknown")}}));
}

TEST(BatteryMap, LaterRecordWithTheSameKeyWins) {
    // The two addresses differ only in case and both become aa-bb-cc-dd-ee-01. The later record
    // replaces the whole entry, level and charging state included, instead of being merged into
    // the first.
    DeviceBatteryMap map = batteryMap({record("First", 10, false, "AA:BB:CC:DD:EE:01", "iPhone"),
                                                       record("Second", 20, true, "aa:bb:cc:dd:ee:01", "iPhone")});
    EXPECT_EQ(map, (DeviceBatteryMap{{"aa-bb-cc-dd-ee-01", entry(20, true, "Second")}}));
    EXPECT_THAT(batteryMap({}), IsEmpty());
}

// ---- queryDevice on the simulated framework ----

using test::kPhoneAndWatch;

// Pairs the result of one query with the simulator's log of operations, so a test can check both
// what was read and how the device was handled on the way.
struct Queried {
    RecordList records;
    std::vector<std::string> log;
};

// Queries just the first device of the given list. The log is copied out after the query has run,
// because the framework that keeps it is local and ends with this function.
Queried queryFirst(const std::string& devicesJson) {
    sim::SimMobileDeviceFramework framework(Json::parse(devicesJson));
    auto list = framework.createDeviceList();
    EXPECT_TRUE(list && !list->empty());
    Queried out;
    // The expectation above records a failure but does not stop the function, so this return is
    // what keeps front() from being called on a missing or empty list.
    if (!list || list->empty()) return out;
    out.records = queryDevice(*list->front());
    out.log = framework.log()->lines();
    return out;
}

// Every service connection is closed before the next one opens and before the session ends, and
// the device leaves its session and is disconnected last.
void expectDiscipline(const std::vector<std::string>& log) {
    // The checks below index from both ends. With fewer than two lines, size() - 2 would wrap
    // round to a huge unsigned index, so a short log has to end this function here.
    ASSERT_GE(log.size(), 4U);
    EXPECT_EQ(log[0], "device0 connect");
    EXPECT_EQ(log[1], "device0 startSession");
    EXPECT_EQ(log[log.size() - 2], "device0 stopSession");
    EXPECT_EQ(log[log.size() - 1], "device0 disconnect");
    // Follows the log as a two-state machine: a start that succeeds opens, an invalidate closes,
    // and a send needs the open state. One flag is enough because two connections may not overlap.
    bool open = false;
    for (const std::string& line : log) {
        // A refused start is logged as well but opens nothing. Counting it would make the next
        // successful start look like an overlap and leave the flag set at the end.
        if (line.find(" startService ") != std::string::npos && line.find(" refused") == std::string::npos) {
            EXPECT_FALSE(open) << "a connection opened while another was open";
            open = true;
        } else if (line.ends_with(" invalidate")) {
            EXPECT_TRUE(open) << "closed a connection that was not open";
            open = false;
        } else if (line.ends_with(" send") || line.find(" send ") != std::string::npos) {
            EXPECT_TRUE(open);
        }
    }
    EXPECT_FALSE(open) << "a connection was left open";
}

// Keeps what follows " send ", which is six characters long, so a logged request is reduced to its
// command and arguments, such as "GetValueFromRegistry gizmo-1 DeviceName". Lines without that
// text are passed over, and the order of the log is kept.
std::vector<std::string> sentRequests(const std::vector<std::string>& log) {
    std::vector<std::string> out;
    for (const std::string& line : log)
        if (auto at = line.find(" send "); at != std::string::npos) out.push_back(line.substr(at + 6));
    return out;
}

TEST(QueryDevice, PhoneAndWatchReadInOrderEachRequestOnItsOwnConnection) {
    Queried q = queryFirst(kPhoneAndWatch);
    EXPECT_EQ(q.records, (RecordList{record("Phone", 80, false, "AA:BB:CC:DD:EE:01", "iPhone"),
                                     record("Watch", 64, true, "AA:BB:CC:DD:EE:02", "Watch")}));
    expectDiscipline(q.log);
    // Entries 0 and 1 are connect and startSession, so the half-open range from 2 to 7 holds the
    // five reads of the phone's own values. DeviceClass is read last.
    EXPECT_THAT(std::vector<std::string>(q.log.begin() + 2, q.log.begin() + 7),
                ElementsAre("device0 copyValue DeviceName", "device0 copyValue com.apple.mobile.battery/BatteryCurrentCapacity",
                            "device0 copyValue com.apple.mobile.battery/BatteryIsCharging",
                            "device0 copyValue BluetoothAddress", "device0 copyValue DeviceClass"));
    // The watch's DeviceClass is asked for twice: first to decide whether the paired device is a
    // watch at all, then again as a field of its record. Removing either request changes this list
    // and the connection count below.
    EXPECT_THAT(sentRequests(q.log),
                ElementsAre("GetDeviceRegistry", "GetValueFromRegistry gizmo-1 DeviceClass",
                            "GetValueFromRegistry gizmo-1 DeviceName",
                            "GetValueFromRegistry gizmo-1 BatteryCurrentCapacity",
                            "GetValueFromRegistry gizmo-1 BatteryIsCharging",
                            "GetValueFromRegistry gizmo-1 BluetoothAddress",
                            "GetValueFromRegistry gizmo-1 DeviceClass"));
    long connections = std::count_if(q.log.begin(), q.log.end(),
                                     [](const std::string& l) { return l.find(" startService ") != std::string::npos; });
    // One connection for the registry list plus six for the watch's values makes seven, the same
    // as the number of requests sent, since a connection serves a single request.
    EXPECT_EQ(connections, 7);
}

TEST(QueryDevice, EdgeCasesOfTheDeviceAndItsPairedList) {
    struct Case {
        const char* what;
        std::string devices;
        RecordList expected;
        std::vector<std::string> requests;  // companion requests sent, in order
    };
    const std::string battery = R"("com.apple.mobile.battery/BatteryCurrentCapacity": 50, "com.apple.mobile.battery/BatteryIsCharging": true)";
    // The argument is pasted straight after the closed "values" object, so it must be empty or
    // begin with a comma. With an empty string the phone has no companionProxy member, which makes
    // the service fail to start.
    auto phone = [&](const std::string& proxy) {
        return R"([{"values": {"DeviceName": "P", "DeviceClass": "iPhone", "BluetoothAddress": "01", )" + battery + "}" +
               proxy + "}]";
    };
    // For the phone's own values, an absent or null string gives "" and an absent or null number
    // gives 0, but a string field of the wrong kind gives Unkown. Registry values differ: there a
    // string of the wrong kind gives "", as the watch with address 5 shows. The class must be
    // exactly iPhone before a companion request is sent, and exactly Watch before more than the
    // class of a paired device is read.
    const Case cases[] = {
        {"not an iPhone: no companion request",
         R"([{"values": {"DeviceName": "Pad", "DeviceClass": "iPad", "BluetoothAddress": "02"}, "companionProxy": {"PairedDevicesArray": ["g"]}}])",
         {record("Pad", 0, 0, "02", "iPad")},
         {}},
        {"class compared whole and case-sensitively",
         R"([{"values": {"DeviceClass": "iphone"}, "companionProxy": {"PairedDevicesArray": ["g"]}}])",
         {record("", 0, 0, "", "iphone")},
         {}},
        {"no value at all: fallbacks", R"([{}])", {record("", 0, 0, "", "")}, {}},
        {"null values are no values",
         R"([{"values": {"DeviceName": null, "DeviceClass": null, "com.apple.mobile.battery/BatteryCurrentCapacity": null}}])",
         {record("", 0, 0, "", "")},
         {}},
        {"own values of the wrong kind",
         R"([{"values": {"DeviceName": 12, "DeviceClass": ["iPhone"], "BluetoothAddress": true,
                         "com.apple.mobile.battery/BatteryCurrentCapacity": "80",
                         "com.apple.mobile.battery/BatteryIsCharging": "yes"}}])",
         {record("Unkown", 0, 0, "Unkown", "Unkown")},
         {}},
        {"numbers kept as given",
         R"([{"values": {"com.apple.mobile.battery/BatteryCurrentCapacity": 80.5,
                         "com.apple.mobile.battery/BatteryIsCharging": 1}}])",
         {record("", 80.5, 1, "", "")},
         {}},
        {"companion proxy cannot be started", phone(""), {record("P", 50, true, "01", "iPhone")}, {}},
        {"no paired list: an Error reply", phone(R"(, "companionProxy": {})"), {record("P", 50, true, "01", "iPhone")},
         {"GetDeviceRegistry"}},
        {"empty paired list", phone(R"(, "companionProxy": {"PairedDevicesArray": []})"),
         {record("P", 50, true, "01", "iPhone")}, {"GetDeviceRegistry"}},
        {"paired list not a list", phone(R"(, "companionProxy": {"PairedDevicesArray": "g"})"),
         {record("P", 50, true, "01", "iPhone")}, {"GetDeviceRegistry"}},
        {"non-strings in the paired list are skipped",
         phone(R"(, "companionProxy": {"PairedDevicesArray": [1, {"g": 1}, "g", false],
                   "registry": {"g": {"DeviceClass": "Watch", "DeviceName": "W", "BatteryCurrentCapacity": 9,
                                      "BatteryIsCharging": false, "BluetoothAddress": "03"}}})"),
         {record("P", 50, true, "01", "iPhone"), record("W", 9, false, "03", "Watch")},
         {"GetDeviceRegistry", "GetValueFromRegistry g DeviceClass", "GetValueFromRegistry g DeviceName",
          "GetValueFromRegistry g BatteryCurrentCapacity", "GetValueFromRegistry g BatteryIsCharging",
          "GetValueFromRegistry g BluetoothAddress", "GetValueFromRegistry g DeviceClass"}},
        {"paired devices that are not watches",
         phone(R"(, "companionProxy": {"PairedDevicesArray": ["pen", "unknown", "lower"],
                   "registry": {"pen": {"DeviceClass": "Pencil"}, "lower": {"DeviceClass": "watch"}}})"),
         {record("P", 50, true, "01", "iPhone")},
         {"GetDeviceRegistry", "GetValueFromRegistry pen DeviceClass", "GetValueFromRegistry unknown DeviceClass",
          "GetValueFromRegistry lower DeviceClass"}},
        {"watch without name, values of the wrong kind",
         phone(R"(, "companionProxy": {"PairedDevicesArray": ["g"],
                   "registry": {"g": {"DeviceClass": "Watch", "BatteryCurrentCapacity": "64",
                                      "BatteryIsCharging": true, "BluetoothAddress": 5}}})"),
         {record("P", 50, true, "01", "iPhone"), record("", 0, true, "", "Watch")},
         {"GetDeviceRegistry", "GetValueFromRegistry g DeviceClass", "GetValueFromRegistry g DeviceName",
          "GetValueFromRegistry g BatteryCurrentCapacity", "GetValueFromRegistry g BatteryIsCharging",
          "GetValueFromRegistry g BluetoothAddress", "GetValueFromRegistry g DeviceClass"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Queried q = queryFirst(c.devices);
        EXPECT_EQ(q.records, c.expected);
        // The request list is compared even when it is empty, which proves that no message was
        // sent, something the records alone could not show.
        EXPECT_EQ(sentRequests(q.log), c.requests);
        expectDiscipline(q.log);
    }
}

// ---- faults injected into one operation of a simulated device ----

enum class Fault { None, RefuseSession, SendFails, ClosesEarly, ReplyNotDictionary };

// Passes each call on to the wrapped connection first and only then alters the outcome. The
// simulator thus logs the same kinds of operations as without a fault, and the discipline check
// can still be used on its log.
class FaultyConnection final : public platform::ServiceConnection {
public:
    // Takes ownership of the inner connection but only borrows the counter, which belongs to the
    // device that made it. That device therefore has to outlive the connection.
    FaultyConnection(std::unique_ptr<platform::ServiceConnection> inner, Fault fault, int* invalidations)
        : inner_(std::move(inner)), fault_(fault), invalidations_(invalidations) {}
    platform::SendResult sendMessage(const PlistDictionary& message, platform::PlistFormat format) override {
        // The message really goes out before a failure is reported, so the fault stands for a send
        // whose result is bad, not for one that was never tried.
        const platform::SendResult sent = inner_->sendMessage(message, format);
        return fault_ == Fault::SendFails ? platform::SendResult::failed : sent;
    }
    std::optional<PlistValue> receiveMessage() override {
        auto reply = inner_->receiveMessage();
        if (fault_ == Fault::ClosesEarly) return std::nullopt;
        // The real reply is wrapped in a one-element array: still a valid property list value, but
        // not the dictionary the caller needs.
        if (fault_ == Fault::ReplyNotDictionary && reply) return PlistValue(PlistValue::Array{*reply});
        return reply;
    }
    void invalidate() override {
        // Counts calls, not connections, so closing one connection twice pushes the total above
        // the number opened and the comparison in the test fails.
        ++*invalidations_;
        inner_->invalidate();
    }

private:
    std::unique_ptr<platform::ServiceConnection> inner_;
    Fault fault_;
    int* invalidations_;
};

class FaultyDevice final : public platform::MobileDevice {
public:
    FaultyDevice(std::unique_ptr<platform::MobileDevice> inner, Fault fault) : inner_(std::move(inner)), fault_(fault) {}
    bool connect() override { return inner_->connect(); }
    // The inner call has to come first. Were the fault tested before it, the refused case would
    // skip the inner session and the log would lack the startSession line that the discipline
    // check expects in second place.
    bool startSession() override { return inner_->startSession() && fault_ != Fault::RefuseSession; }
    std::optional<PlistValue> copyValue(std::optional<std::string_view> d, std::string_view k) override {
        return inner_->copyValue(d, k);
    }
    std::unique_ptr<platform::ServiceConnection> secureStartService(std::string_view s) override {
        auto c = inner_->secureStartService(s);
        // A service that could not be started is passed on as null and not counted, because there
        // is no connection that would need closing.
        if (!c) return c;
        ++opened;
        return std::make_unique<FaultyConnection>(std::move(c), fault_, &invalidations);
    }
    bool stopSession() override { return inner_->stopSession(); }
    bool disconnect() override { return inner_->disconnect(); }
    int opened = 0;
    int invalidations = 0;

private:
    std::unique_ptr<platform::MobileDevice> inner_;
    Fault fault_;
};

TEST(QueryDevice, ServiceFaultsNarrowTheResultAndCloseEveryConnection) {
    // The second member says how many leading records of the phone-and-watch list should survive
    // the fault: 2 keeps both, 1 keeps the phone alone.
    struct Case {
        Fault fault;
        std::size_t records;
    };
    const RecordList phoneAndWatch = {record("Phone", 80, false, "AA:BB:CC:DD:EE:01", "iPhone"),
                                      record("Watch", 64, true, "AA:BB:CC:DD:EE:02", "Watch")};
    // A refused session does not end the query, so both records are still expected. The other
    // three faults already hit the first companion request, the one for the registry; the watch is
    // never found, while the phone's own values, which need no service connection, remain.
    for (Case c : {Case{Fault::None, 2}, Case{Fault::RefuseSession, 2}, Case{Fault::SendFails, 1},
                   Case{Fault::ClosesEarly, 1}, Case{Fault::ReplyNotDictionary, 1}}) {
        SCOPED_TRACE(static_cast<int>(c.fault));
        sim::SimMobileDeviceFramework framework(Json::parse(kPhoneAndWatch));
        auto list = framework.createDeviceList();
        // The device is moved out of the list into the wrapper, which now owns it. The framework
        // is still needed afterwards for its log.
        FaultyDevice device(std::move(list->front()), c.fault);
        RecordList records = queryDevice(device);
        EXPECT_EQ(records, RecordList(phoneAndWatch.begin(), phoneAndWatch.begin() + static_cast<long>(c.records)));
        // Without this check, a query that opened nothing would pass the next comparison as 0
        // equal to 0.
        EXPECT_GE(device.opened, 1);
        EXPECT_EQ(device.invalidations, device.opened);
        expectDiscipline(framework.log()->lines());
    }
}

TEST(CompanionProxyRequest, ReplyIsTheDictionaryAndAnErrorReplyIsKept) {
    sim::SimMobileDeviceFramework framework(Json::parse(kPhoneAndWatch));
    auto list = framework.createDeviceList();
    platform::MobileDevice& device = *list->front();
    auto reply = companionProxyRequest(device, {{"Command", PlistValue("GetDeviceRegistry")}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, (PlistDictionary{{"PairedDevicesArray", PlistValue(PlistValue::Array{PlistValue("gizmo-1")})}}));
    // An unknown command still gets a reply, a dictionary with an Error member, and it is handed
    // back like any other. A returned value therefore means that the phone answered, not that the
    // command worked.
    auto error = companionProxyRequest(device, {{"Command", PlistValue("Reboot")}});
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, (PlistDictionary{{"Error", PlistValue("UnknownCommand")}}));
    EXPECT_FALSE(getValueFromRegistry(device, "nobody", "DeviceName"));
    // A boolean counts as a number here and keeps its kind, so the result is true and not 1. A
    // string read as a number falls back to 0, and a number read as a string to the empty string.
    EXPECT_EQ(registryNumber(device, "gizmo-1", "BatteryIsCharging"), Value(true));
    EXPECT_EQ(registryNumber(device, "gizmo-1", "DeviceName"), Value(0));
    EXPECT_EQ(registryString(device, "gizmo-1", "BatteryCurrentCapacity"), "");
}

// The simulated phone, like the real one, takes one request per companion-proxy connection.
TEST(CompanionProxyRequest, AConnectionTakesOneRequestAndNoneOnceClosed) {
    sim::SimMobileDeviceFramework framework(Json::parse(kPhoneAndWatch));
    auto list = framework.createDeviceList();
    auto connection = list->front()->secureStartService(kCompanionProxyService);
    ASSERT_TRUE(connection);
    const PlistDictionary request{{"Command", PlistValue("GetDeviceRegistry")}};
    EXPECT_EQ(connection->sendMessage(request, platform::PlistFormat::xml), platform::SendResult::sent);
    EXPECT_EQ(connection->sendMessage(request, platform::PlistFormat::xml), platform::SendResult::closed);
    // The reply to the first request can still be read although a second send was turned down: a
    // used-up connection refuses more requests but keeps its pending answer. After invalidate, as
    // the second connection shows, sending and receiving both fail.
    EXPECT_TRUE(connection->receiveMessage());
    auto second = list->front()->secureStartService(kCompanionProxyService);
    ASSERT_TRUE(second);
    second->invalidate();
    EXPECT_EQ(second->sendMessage(request, platform::PlistFormat::xml), platform::SendResult::closed);
    EXPECT_FALSE(second->receiveMessage());
}

// ---- the device list ----

class ListOverride final : public platform::MobileDeviceFramework {
public:
    enum class Mode { NoList, NullElementFirst };
    ListOverride(Json devices, Mode mode) : inner_(std::move(devices)), mode_(mode) {}
    std::optional<DeviceList> createDeviceList() override {
        // Returns before the simulator is reached, so its log stays empty and the test can tell
        // that no device was touched.
        if (mode_ == Mode::NoList) return std::nullopt;
        auto list = inner_.createDeviceList();
        list->insert(list->begin(), nullptr);
        return list;
    }
    // Public so that the test can read the log of the wrapped simulator, which the framework
    // interface does not offer through this class.
    sim::SimMobileDeviceFramework inner_;

private:
    Mode mode_;
};

TEST(DeviceRecords, ListsAndTheirFaults) {
    ListOverride noList(Json::parse(kPhoneAndWatch), ListOverride::Mode::NoList);
    EXPECT_THAT(deviceRecords(noList), IsEmpty());
    EXPECT_THAT(noList.inner_.log()->lines(), IsEmpty());

    ListOverride nullFirst(Json::parse(kPhoneAndWatch), ListOverride::Mode::NullElementFirst);
    // The null element adds nothing and does not end the walk: the phone behind it still gives its
    // own record and that of its watch.
    EXPECT_EQ(deviceRecords(nullFirst).size(), 2U);
    Json nullInFile = Json::parse(kPhoneAndWatch);
    nullInFile.insert(nullInFile.begin(), nullptr);
    sim::SimMobileDeviceFramework fromFile(nullInFile);
    EXPECT_EQ(deviceRecords(fromFile).size(), 2U) << "a null entry of a machine file is skipped too";

    sim::SimMobileDeviceFramework empty(Json::array());
    EXPECT_THAT(deviceRecords(empty), IsEmpty());

    // The same phone listed twice: queried twice, one map entry, the one built last.
    Json twice = Json::parse(kPhoneAndWatch);
    twice.push_back(twice[0]);
    // Only the name differs, and the address stays the same. Two listings of a phone and a watch
    // give four records, which fall onto two keys; the surviving name "Phone again" shows that the
    // second listing won.
    twice[1]["values"]["DeviceName"] = "Phone again";
    sim::SimMobileDeviceFramework listedTwice(twice);
    RecordList records = deviceRecords(listedTwice);
    EXPECT_EQ(records.size(), 4U);
    DeviceBatteryMap map = batteryMap(records);
    EXPECT_EQ(map, (DeviceBatteryMap{{"aa-bb-cc-dd-ee-01", entry(80, false, "Phone again")},
                                     {"aa-bb-cc-dd-ee-02", entry(64, true, "Watch")}}));
}

// ---- the whole query: background work, completion on the main loop ----

TEST(GetMobileDevicesData, CompletesOnceOnTheMainLoop) {
    fakes::VirtualRunLoop loop;
    int calls = 0;
    DeviceBatteryMap received;
    // A default-constructed id matches no running thread, so the comparison at the end cannot pass
    // unless the completion has set it.
    std::thread::id completedOn;
    auto framework = std::make_shared<sim::SimMobileDeviceFramework>(Json::parse(kPhoneAndWatch));
    // The callback writes to locals by reference, so the test must not return while a completion
    // could still arrive; the pumping below waits for that.
    getMobileDevicesData(framework, loop, [&](DeviceBatteryMap map) {
        ++calls;
        received = std::move(map);
        completedOn = std::this_thread::get_id();
    });
    EXPECT_EQ(calls, 0);  // nothing runs until the loop does
    // The worker holds its own reference to the framework until it has posted the completion.
    EXPECT_TRUE(orrery::test::pumpUntil(loop, [&] { return calls > 0 && framework.use_count() <= 1; }));
    // Runs whatever is still queued after the worker has let go, so that a completion posted twice
    // would raise the count to 2 before it is checked.
    loop.runPending();
    EXPECT_EQ(calls, 1);
    // The loop is pumped by the test's own thread, so equal ids prove that the callback ran from
    // the loop and not on the worker thread.
    EXPECT_EQ(completedOn, std::this_thread::get_id());
    EXPECT_EQ(received, (DeviceBatteryMap{{"aa-bb-cc-dd-ee-01", entry(80, false, "Phone")},
                                          {"aa-bb-cc-dd-ee-02", entry(64, true, "Watch")}}));
}

}  // namespace
}  // namespace orrery::watch_reporter::phone_query
