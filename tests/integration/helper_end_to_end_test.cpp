// The real programs as processes on a private session bus with a temporary HOME: the simulated
// helper launches the simulated reporter from its bundle, runs the profiler, and serves the merged
// Bluetooth map; the Linux helper runs on this machine, which has no controller, no BlueZ and no
// phone. Real time, kept short.
#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "common/settings.h"
#include "common/watch_file.h"
#include "platform/linux/system/dbus_listener.h"
#include "platform/linux/system/dbus_reply.h"
#include "platform/sim/simulator_control.h"
#include "tests/support/bus_name.h"
#include "tests/support/child_process.h"
#include "tests/support/helper_output.h"
#include "tests/support/private_bus.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/test_files.h"
#include "tests/support/wait.h"

namespace orrery {
namespace {

namespace fs = std::filesystem;
using platform::ReplyDictionary;

// The helper is run from inside its bundle because it takes its identifier from there; the copy
// without one, tested below, exits with 1. set picks the simulated programs (sim) or the Linux
// ones (linux).
fs::path helperProgram(const char* set) {
    return fs::path(ORRERY_BUNDLES_DIR) / set / "OrreryPluginsManager.app/Contents/Library/LoginItems" /
           (std::string(HelperBundleIdentifier) + ".app") / "Contents/MacOS/OrrerySMCHelper";
}

fs::path machine(const char* name) { return fs::path(ORRERY_SOURCE_DIR) / "fixtures/machines" / name; }

class HelperProcessTest : public ::testing::Test {
protected:
    // Drops the process while the bus, the home folder and a derived fixture's members still
    // exist, so the helper does not lose them first.
    void TearDown() override { helper.reset(); }

    void start(const char* set, const std::map<std::string, std::string>& extra = {}) {
        std::map<std::string, std::string> env = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                                                  {"HOME", home.path().string()},
                                                  {"XDG_DATA_HOME", ""},
                                                  {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent"}};
        // Applied last, so a test can replace a default, as the system bus test does with
        // DBUS_SYSTEM_BUS_ADDRESS. The default address leads nowhere, which keeps the helper off
        // the system bus of the machine running the tests.
        for (const auto& [k, v] : extra) env[k] = v;
        helper = std::make_unique<test::ChildProcess>(helperProgram(set), std::vector<std::string>{}, env);
    }

    // A new connection is opened for each call, so calls from two threads do not share one. An
    // error reply, a timeout and a name nobody owns yet all come back as no value, which lets
    // requestUntil try again.
    std::optional<ReplyDictionary> request(const char* method, const char* interface = platform::kServiceInterface) {
        auto connection = sdbus::createSessionBusConnectionWithAddress(bus.address());
        auto proxy = sdbus::createProxy(*connection, std::string(HelperBundleIdentifier), platform::kServiceObjectPath);
        auto call = proxy->createMethodCall(interface, method);
        try {
            // The timeout is in microseconds, so a call gives up after 5 s.
            auto reply = proxy->callMethod(call, 5'000'000);
            return platform::readReplyDictionary(reply);
        } catch (const sdbus::Error&) {
            return std::nullopt;
        }
    }

    // Polls (the helper starts and its readers deliver in real time) until `done` or `seconds`.
    template <typename Done>
    std::optional<ReplyDictionary> requestUntil(const char* method, double seconds, Done done,
                                                const char* interface = platform::kServiceInterface) {
        // Keeps the last reply whether or not done accepted it, because the result of waitUntil is
        // not used. After a timeout the caller may therefore hold a reply that lacks what it
        // waited for, and has to check the contents again.
        std::optional<ReplyDictionary> reply;
        test::waitUntil(
            [&] {
                reply = request(method, interface);
                // done sees only successful replies, so a predicate may read the dictionary freely
                // and may count answers.
                return reply && done(*reply);
            },
            seconds, std::chrono::milliseconds(200));
        return reply;
    }

    std::string watchFileText() { return test::readText(watchFileInContainer(container)); }

    test::PrivateBus bus;
    // Has to stay before container, which is initialised from home.path(); members are set up in
    // the order of their declaration.
    test::TemporaryFolder home{"orrery-e2e"};
    // The helper provisions the container itself, as the system would.
    const fs::path container = home.path() / ".local/share" / std::string(SharedGroupIdentifier);
    std::unique_ptr<test::ChildProcess> helper;
};

TEST_F(HelperProcessTest, SimulatedHelperServesSensorsAtOnceAndTheMergedBluetoothMapSoonAfter) {
    start("sim", {{"ORRERY_SIM_MACHINE", machine("Mac14,6.json").string()}});
    const auto first = requestUntil("getModelDatawithReply", 10, [](const ReplyDictionary&) { return true; });
    ASSERT_TRUE(first.has_value());
    EXPECT_GT(first->size(), 10u) << "sensors from the first request on";
    const auto bluetoothFirst = request("getBTDataWithReply");

    // Two clients at once get the same data.
    std::optional<ReplyDictionary> a, b;
    // Each thread writes its own variable and both are joined before either is read, so no lock is
    // needed.
    std::thread ta([&] { a = request("getModelDatawithReply"); });
    std::thread tb([&] { b = request("getModelDatawithReply"); });
    ta.join();
    tb.join();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), b->size());
    for (const auto& [key, entry] : *a) {
        EXPECT_TRUE(entry.at("title").isString());
        EXPECT_TRUE(entry.at("value").isDouble() || entry.at("value").isInteger()) << key;
    }

    // The profiler's devices and the phone and watch from the reporter's file, merged.
    const auto bt = requestUntil("getBTDataWithReply", 20, [](const ReplyDictionary& r) {
        // Waits for both devices because they come by separate ways, the watch through the
        // reporter's file and the AirPods from the profiler, and may turn up in different
        // refreshes.
        return r.count("5c-1d-d9-3a-7b-21") > 0 && r.count("18-3f-70-72-c1-68") > 0;
    });
    ASSERT_TRUE(bt.has_value());
    // Compared as whole maps, so an extra field fails as much as a missing or wrong one.
    const EntryMap watch = {{"batteryLevel", 71}, {"isCharging", true}, {"name", "Anna’s Apple Watch"}};
    ASSERT_EQ(bt->count("5c-1d-d9-3a-7b-21"), 1u) << "the watch reached the Bluetooth reply";
    EXPECT_EQ(bt->at("5c-1d-d9-3a-7b-21"), watch);
    const EntryMap airpods = {{"batteryLevelCase", 68}, {"batteryLevelLeft", 100}, {"batteryLevelRight", 97}};
    EXPECT_EQ(bt->at("18-3f-70-72-c1-68"), airpods);
    EXPECT_NE(watchFileText().find("Anna’s Apple Watch"), std::string::npos) << "the reporter wrote the file";

    EXPECT_EQ(helper->terminate(10), 0) << "SIGTERM ends the helper cleanly";
    EXPECT_EQ(test::otherThanSourceLines(helper->standardError()), "") << "nothing is logged but the sources found";
}

TEST_F(HelperProcessTest, LinuxHelperOnThisMachineServesEmptyMapsAndItsReporterWritesAnEmptyFile) {
    start("linux");
    const auto model = requestUntil("getModelDatawithReply", 10, [](const ReplyDictionary&) { return true; });
    ASSERT_TRUE(model.has_value());
    EXPECT_EQ(*model, ReplyDictionary{}) << "no controller here";
    // The reporter launched at start finds no device and writes {}; the helper reads it 5 s later.
    test::waitUntil([&] { return !watchFileText().empty(); }, 15, std::chrono::milliseconds(200));
    // Cuts trailing newlines: for {} and a newline the last other character is at 1, so two
    // characters remain. If the text is empty, npos + 1 wraps to 0 and the comparison fails in the
    // ordinary way instead of throwing.
    EXPECT_EQ(watchFileText().substr(0, watchFileText().find_last_not_of("\n") + 1), "{}");
    // The left side is an optional, so a failed call does not equal an empty map and is not taken
    // for one.
    EXPECT_EQ(request("getBTDataWithReply"), ReplyDictionary{});
    EXPECT_EQ(helper->terminate(10), 0);
    EXPECT_EQ(test::otherThanSourceLines(helper->standardError()), "") << "nothing is logged but the sources found";
}

// What the helper found of its data sources: one line each on standard error, said once, and the
// same facts from getSources on the diagnostics interface of the same object, which introspection
// lists beside the data interface.
TEST_F(HelperProcessTest, EachHelperSaysWhatItFoundOnceAndAnswersGetSources) {
    // In alphabetical order, because names is filled by walking the reply and the two are compared
    // element by element.
    const std::vector<std::string> sources = {"aap", "bluez", "hid", "smc", "usbmuxd"};
    for (const char* set : {"sim", "linux"}) {
        SCOPED_TRACE(set);
        if (std::string(set) == "sim") start(set, {{"ORRERY_SIM_MACHINE", machine("Mac14,6.json").string()}});
        else start(set);
        const auto facts = requestUntil(platform::kGetSourcesMethod, 10, [](const ReplyDictionary& r) { return r.size() == 5; },
                                        platform::kDiagnosticsInterface);
        ASSERT_TRUE(facts.has_value());
        std::vector<std::string> names;
        for (const auto& [source, fact] : *facts) {
            names.push_back(source);
            ASSERT_TRUE(fact.at("found").isBoolean()) << source;
            EXPECT_FALSE(fact.at("detail").string().empty()) << source;
            if (fact.at("found").boolean()) EXPECT_EQ(fact.count("fix"), 0u) << source;
            else EXPECT_FALSE(fact.at("fix").string().empty()) << source << ": a missing source says what to do";
        }
        EXPECT_EQ(names, sources);

        // Introspection lists both interfaces, the data one unchanged.
        auto connection = sdbus::createSessionBusConnectionWithAddress(bus.address());
        auto object = sdbus::createProxy(*connection, std::string(HelperBundleIdentifier), platform::kServiceObjectPath);
        std::string xml;
        object->callMethod("Introspect").onInterface("org.freedesktop.DBus.Introspectable").storeResultsTo(xml);
        // The names are written out in full, so a changed interface or method name fails here even
        // if the constants used by the calls changed with it.
        EXPECT_NE(xml.find(R"(<interface name="com.orrery.Diagnostics">)"), std::string::npos) << xml;
        EXPECT_NE(xml.find(R"(<method name="getSources">)"), std::string::npos) << xml;
        EXPECT_NE(xml.find(R"(<interface name="com.orrery.ORYXPCRequestData">)"), std::string::npos) << xml;
        EXPECT_NE(xml.find(R"(<method name="getModelDatawithReply">)"), std::string::npos) << xml;
        EXPECT_NE(xml.find(R"(<method name="getBTDataWithReply">)"), std::string::npos) << xml;

        // A few refreshes later, each source has been said exactly once.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(request("getModelDatawithReply"));
        // Ends the helper before its output is judged, so no line can arrive after the count, and
        // before the next turn starts another, which could not publish while this one held the
        // name.
        EXPECT_EQ(helper->terminate(10), 0);
        const auto lines = test::sourceLines(helper->standardError());
        EXPECT_EQ(lines.size(), 5u) << helper->standardError();
        for (const auto& source : sources) {
            const auto said = std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
                // rfind with position 0 can only match at the start of the line, which makes it a
                // test of the prefix.
                return line.rfind("OrrerySMCHelper: " + source + ": ", 0) == 0;
            });
            EXPECT_EQ(said, 1) << source;
        }
        if (std::string(set) == "sim") {
            // 2409 is what the controller's #KEY claims; the fixture lists fewer keys.
            EXPECT_EQ(facts->at("smc").at("detail"), Value("simulated controller of the machine file Mac14,6.json, 2409 keys"));
            EXPECT_EQ(facts->at("hid").at("found"), Value(false)) << "the machine file has no \"hid\"";
        } else {
            EXPECT_EQ(facts->at("smc").at("fix"),
                      Value("no applesmc or macsmc_hwmon driver: this is not an Apple machine, or the driver is not loaded"));
            // Follows from the default address in start, which leads to no socket.
            EXPECT_EQ(facts->at("bluez").at("detail"), Value("no system bus"));
        }
        std::printf("%s helper said:\n%s", set, helper->standardError().c_str());
        helper.reset();
    }
}

TEST(HelperProgram, RefusesAMissingOrMalformedMachineFileWithAClearMessage) {
    const test::TemporaryFolder folder("orrery-bad-machine");
    const fs::path bad = folder.path() / "machine.json";
    // 1A8 has an odd number of hex digits and so cannot be whole bytes. The temporary stream is
    // closed at the end of the statement, which hands over the text before the helper runs.
    std::ofstream(bad) << R"({"smc": {"keys": [{"key": "TC0P", "type": "sp78", "bytes": "1A8"}]}})";
    const auto malformed = test::runToEnd(helperProgram("sim"), {}, {{"ORRERY_SIM_MACHINE", bad.string()}});
    EXPECT_NE(malformed.exitStatus, 0);
    EXPECT_NE(malformed.standardError.find(bad.string()), std::string::npos) << malformed.standardError;
    // The message has to point at the entry, here the bytes of the first key, as well as at the
    // file.
    EXPECT_NE(malformed.standardError.find("smc.keys[0].bytes"), std::string::npos) << malformed.standardError;
    fs::remove(bad);

    const auto missing = test::runToEnd(helperProgram("sim"), {}, {{"ORRERY_SIM_MACHINE", bad.string()}});
    EXPECT_NE(missing.exitStatus, 0);
    EXPECT_NE(missing.standardError.find("cannot be read"), std::string::npos) << missing.standardError;
}

TEST_F(HelperProcessTest, WhenTheSessionBusGoesAwayTheHelperEndsCleanlyWithOneLine) {
    start("sim", {{"ORRERY_SIM_MACHINE", machine("Mac14,6.json").string()}});
    // The helper has to be serving before the bus stops; otherwise this would test a failed start
    // instead of a lost connection.
    ASSERT_TRUE(requestUntil("getModelDatawithReply", 10, [](const ReplyDictionary&) { return true; }));
    bus.stop();
    EXPECT_EQ(helper->waitForExit(10), 0) << "not an abort";
    const std::string error = test::otherThanSourceLines(helper->standardError());
    EXPECT_NE(error.find("the session bus went away"), std::string::npos) << error;
    // One newline means one line, so the loss is reported once however many parts of the helper
    // notice it.
    EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
}

TEST_F(HelperProcessTest, TheLinuxHelperOutlivesARestartOfTheSystemBus) {
    test::PrivateBus systemBus;
    // Two separate buses: this one is stopped later and stays stopped, while the session bus that
    // carries the requests goes on.
    start("linux", {{"DBUS_SYSTEM_BUS_ADDRESS", systemBus.address()}});
    ASSERT_TRUE(requestUntil("getModelDatawithReply", 10, [](const ReplyDictionary&) { return true; }));
    systemBus.stop();
    // Its signal thread sees the bus go within milliseconds; the helper goes on answering.
    int answered = 0;
    // Counts only answered calls and ends at the fifth. With 200 ms between polls they spread over
    // most of a second, which gives the helper time to notice the loss while it is being asked.
    requestUntil("getBTDataWithReply", 10, [&](const ReplyDictionary&) { return ++answered == 5; });
    EXPECT_EQ(answered, 5);
    // Waits no time at all: no exit status yet means that the helper is still running.
    EXPECT_EQ(helper->waitForExit(0), std::nullopt) << helper->standardError();
    EXPECT_EQ(helper->terminate(10), 0);
    EXPECT_EQ(test::otherThanSourceLines(helper->standardError()), "");
}

TEST(HelperProgram, SaysWhenItsBundleHasNoIdentifier) {
    // A copy of the helper in a bundle whose Info.plist names no identifier.
    const test::TemporaryFolder home("orrery-no-id");
    const fs::path bundle = home.path() / "Helper.app";
    fs::create_directories(bundle / "Contents/MacOS");
    // Well formed except for the missing identifier, so the refusal cannot come from an unreadable
    // plist.
    std::ofstream(bundle / "Contents/Info.plist")
        << R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
           R"(<key>CFBundleExecutable</key><string>OrrerySMCHelper</string></dict></plist>)";
    // copy_file carries the permissions over, so the copy can be executed.
    fs::copy_file(helperProgram("linux"), bundle / "Contents/MacOS/OrrerySMCHelper");
    const auto result = test::runToEnd(bundle / "Contents/MacOS/OrrerySMCHelper", {},
                                       {{"HOME", home.path().string()}, {"XDG_DATA_HOME", ""}});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_NE(result.standardError.find("has no CFBundleIdentifier"), std::string::npos) << result.standardError;
}

TEST(HelperProgram, ASecondHelperOnTheSameBusExitsInsteadOfPilingUp) {
    test::PrivateBus bus;
    const test::TemporaryFolder home("orrery-second-helper");
    const std::map<std::string, std::string> env = {
        {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
        {"ORRERY_SIM_MACHINE", machine("MacBookPro11,1.json").string()},
        {"HOME", home.path().string()},
        {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent"}};
    test::ChildProcess first(helperProgram("sim"), {}, env);
    auto connection = sdbus::createSessionBusConnectionWithAddress(bus.address());
    // The first helper must own the name before the second starts, or the second could win it and
    // the roles would be swapped.
    ASSERT_TRUE(test::waitForBusName(*connection, std::string(HelperBundleIdentifier))) << first.standardError();
    const auto second = test::runToEnd(helperProgram("sim"), {}, env);
    EXPECT_EQ(second.exitStatus, 1);
    EXPECT_NE(second.standardError.find("cannot publish"), std::string::npos);
    // The first helper still has to end normally, so the failed attempt left it running.
    EXPECT_EQ(first.terminate(10), 0);
}


// The simulated machine driven from outside through its control object, as the real buses drive a
// real helper: sleep pauses the helper, the Bluetooth monitor and the watch battery reader; wake
// refreshes the cache at once and sets the profiler and the reporter going again; a device
// connection or pairing runs the profiler.
class SimulatedMachineTest : public HelperProcessTest {
protected:
    // Works on a copy of the fixture in the temporary home, so change and ReloadMachine can alter
    // the machine during a test without touching the shared file. The file has to be written
    // before the helper starts.
    void SetUp() override {
        machineFile = home.path() / "machine.json";
        std::ifstream in(machine("Mac14,6.json"));
        description = nlohmann::ordered_json::parse(in);
        save();
        start("sim", {{"ORRERY_SIM_MACHINE", machineFile.string()}});
    }

    void save() { std::ofstream(machineFile) << description.dump(); }

    // Sets F0Ac (a 32-bit float, little-endian), the watch's battery and the AirPods' left bud.
    void change(float fanSpeed, int watchLevel, int leftLevel) {
        // Only the file is changed here; the helper sees it after ReloadMachine. For 1234 the bits
        // are 0x449A4000, and taking them from the lowest byte up gives 00409a44 whatever the byte
        // order of the host.
        auto bits = std::bit_cast<std::uint32_t>(fanSpeed);
        char hex[9];
        std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x", bits & 0xFF, (bits >> 8) & 0xFF, (bits >> 16) & 0xFF,
                      bits >> 24);
        for (auto& key : description["smc"]["keys"])
            if (key["key"] == "F0Ac") key["bytes"] = hex;
        for (auto& [id, gizmo] : description["mobileDevices"][0]["companionProxy"]["registry"].items())
            gizmo["BatteryCurrentCapacity"] = watchLevel;
        // Only devices that already have a left bud level get a new one, so the mouse stays as it
        // was. The report holds text, so 42 is written as 42%.
        for (auto& device : description["bluetoothReport"]["SPBluetoothDataType"][0]["device_connected"])
            for (auto& [name, properties] : device.items())
                if (properties.contains("device_batteryLevelLeft"))
                    properties["device_batteryLevelLeft"] = std::to_string(leftLevel) + "%";
        save();
    }

    // Calls a method of the control object; false when the call failed.
    bool simulator(const char* method) {
        auto connection = sdbus::createSessionBusConnectionWithAddress(bus.address());
        auto proxy = sdbus::createProxy(*connection, sim::kSimulatorBusName, sim::kSimulatorObjectPath);
        try {
            // Allows 15 s, more than a data request, since Wake returns only once the cache is
            // refreshed.
            proxy->callMethod(proxy->createMethodCall(sim::kSimulatorInterface, method), 15'000'000);
            return true;
        } catch (const sdbus::Error&) {
            return false;
        }
    }

    // True once the control object owns its name (false after 10 s).
    bool simulatorJoinsTheBus() {
        auto connection = sdbus::createSessionBusConnectionWithAddress(bus.address());
        // The control object has a bus name of its own, so an answering helper does not yet prove
        // that it can be called.
        return test::waitForBusName(*connection, sim::kSimulatorBusName, 10);
    }

    static std::optional<std::int64_t> level(const std::optional<ReplyDictionary>& reply, const char* device,
                                             const char* field) {
        // A missing reply, device or field gives no value, which equals no number. The predicates
        // can therefore compare directly before a device has turned up, and the order of the
        // checks keeps at from throwing.
        if (!reply || !reply->count(device) || !reply->at(device).count(field)) return std::nullopt;
        return reply->at(device).at(field).integer();
    }

    fs::path machineFile;
    nlohmann::ordered_json description;
};

// Users name their phones and watches freely. Names D-Bus refuses (noncharacters) reach every
// Bluetooth reply as U+FFFD: each call is answered at once, with every device present.
TEST_F(HelperProcessTest, PhonesAndWatchesNamedWithNoncharactersAreServedWithEveryOtherDevice) {
    // Built here and not in SimulatedMachineTest, whose SetUp starts the helper at once: the names
    // have to be in the file before the first launch.
    std::ifstream in(machine("Mac14,6.json"));
    auto description = nlohmann::ordered_json::parse(in);
    auto& phone = description["mobileDevices"][0];
    phone["values"]["DeviceName"] = "Anna\xEF\xBF\xBEs iPhone";  // U+FFFE
    for (auto& [id, watch] : phone["companionProxy"]["registry"].items()) watch["DeviceName"] = "\xEF\xBF\xBF\xEF\xB7\x90";  // U+FFFF U+FDD0
    const fs::path machineFile = home.path() / "machine.json";
    std::ofstream(machineFile) << description.dump();
    start("sim", {{"ORRERY_SIM_MACHINE", machineFile.string()}});

    const std::string r = "\xEF\xBF\xBD";
    int calls = 0;
    const auto bt = requestUntil("getBTDataWithReply", 30, [&](const ReplyDictionary& reply) {
        ++calls;
        return reply.contains("5c-1d-d9-3a-7b-20") && reply.contains("5c-1d-d9-3a-7b-21");
    });
    ASSERT_TRUE(bt.has_value()) << "a call was not answered (or timed out) after " << calls << " calls";
    EXPECT_EQ(bt->at("5c-1d-d9-3a-7b-20").at("name"), Value("Anna" + r + "s iPhone"));
    // Two characters in, two replacements out: each noncharacter is replaced on its own, not the
    // whole name at once.
    EXPECT_EQ(bt->at("5c-1d-d9-3a-7b-21").at("name"), Value(r + r));
    EXPECT_EQ(bt->size(), 4u) << "the AirPods and the mouse with a level are there too";
    EXPECT_EQ(bt->count("18-3f-70-72-c1-68"), 1u);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(request("getBTDataWithReply").has_value()) << "call " << i;
    EXPECT_TRUE(request("getModelDatawithReply").has_value());
}

TEST_F(SimulatedMachineTest, SleepPausesEveryReaderAndWakeRefreshesAtOnce) {
    // Waits for the old levels first, so that 55 and 42 later can only come from a read after the
    // change.
    const auto ready = requestUntil("getBTDataWithReply", 20, [](const ReplyDictionary& r) {
        return level(r, "5c-1d-d9-3a-7b-21", "batteryLevel") == 71 && level(r, "18-3f-70-72-c1-68", "batteryLevelLeft") == 100;
    });
    ASSERT_EQ(level(ready, "5c-1d-d9-3a-7b-21", "batteryLevel"), 71);
    ASSERT_TRUE(simulatorJoinsTheBus());
    // The value before sleep. It is what the cache must still give while the machine file already
    // says 1234.
    EXPECT_EQ(level(request("getModelDatawithReply"), "F0Ac", "value"), 0);

    ASSERT_TRUE(simulator("Sleep"));
    change(1234.0f, 55, 42);
    ASSERT_TRUE(simulator("ReloadMachine"));
    // The call itself succeeds; asleep, the event is accepted without running the profiler.
    ASSERT_TRUE(simulator("ConnectDevice")) << "dropped while asleep";
    EXPECT_EQ(level(request("getModelDatawithReply"), "F0Ac", "value"), 0) << "the cache keeps its pre-sleep data";

    ASSERT_TRUE(simulator("Wake"));
    // A single request without polling: if the refresh were still under way when Wake returned,
    // this could read 0.
    EXPECT_EQ(level(request("getModelDatawithReply"), "F0Ac", "value"), 1234)
        << "waking refreshed the cache before the call returned";
    // The watch reader launched the reporter on wake and reads its file 5 s later; the monitor ran
    // the profiler on wake; the next refresh merges both.
    const auto after = requestUntil("getBTDataWithReply", 20, [](const ReplyDictionary& r) {
        return level(r, "5c-1d-d9-3a-7b-21", "batteryLevel") == 55 && level(r, "18-3f-70-72-c1-68", "batteryLevelLeft") == 42;
    });
    EXPECT_EQ(level(after, "5c-1d-d9-3a-7b-21", "batteryLevel"), 55);
    EXPECT_EQ(level(after, "18-3f-70-72-c1-68", "batteryLevelLeft"), 42);
    EXPECT_EQ(helper->terminate(10), 0);
    EXPECT_EQ(test::otherThanSourceLines(helper->standardError()), "") << "nothing is logged but the sources found";
}

TEST_F(SimulatedMachineTest, AContainerRemovedWhileTheHelperRunsIsThereAgainForTheNextLaunch) {
    // The first cycle has ended once the watch reached the reply (its file is read 5 s after launch).
    const auto ready = requestUntil("getBTDataWithReply", 20, [](const ReplyDictionary& r) {
        return level(r, "5c-1d-d9-3a-7b-21", "batteryLevel") == 71;
    });
    ASSERT_EQ(level(ready, "5c-1d-d9-3a-7b-21", "batteryLevel"), 71);
    ASSERT_TRUE(simulatorJoinsTheBus());
    fs::remove_all(container);
    ASSERT_TRUE(simulator("Sleep"));
    ASSERT_TRUE(simulator("Wake"));  // launches the reporter at once
    // The folder was deleted with its file, so the name can only come from a file written since.
    EXPECT_TRUE(test::waitUntil([&] { return watchFileText().find("Anna’s Apple Watch") != std::string::npos; }, 20))
        << "the reporter wrote into a container provisioned again before its launch";
}

TEST_F(SimulatedMachineTest, AConnectionOrAPairingRunsTheProfilerAndABadFileIsRefused) {
    ASSERT_TRUE(requestUntil("getBTDataWithReply", 20, [](const ReplyDictionary& r) {
        return level(r, "18-3f-70-72-c1-68", "batteryLevelLeft") == 100;
    }));
    ASSERT_TRUE(simulatorJoinsTheBus());
    // The profiler's own timer runs every 120 s: within this test only the events can run it.
    const std::pair<const char*, int> events[] = {{"ConnectDevice", 42}, {"PairDevice", 33}};
    for (const auto& [event, left] : events) {
        // The fan and the watch keep their values and only the left bud moves, to 42 and then to
        // 33. Each event therefore has to bring a number that no earlier run could have delivered.
        change(0.0f, 71, left);
        ASSERT_TRUE(simulator("ReloadMachine"));
        ASSERT_TRUE(simulator(event));
        // The init capture copies the structured binding into a plain variable, since C++ before
        // C++20 does not let a lambda capture the binding itself.
        const auto after = requestUntil("getBTDataWithReply", 15, [left = left](const ReplyDictionary& r) {
            return level(r, "18-3f-70-72-c1-68", "batteryLevelLeft") == left;
        });
        EXPECT_EQ(level(after, "18-3f-70-72-c1-68", "batteryLevelLeft"), left) << event;
    }
    // An object that is never closed. It replaces the good file, so the helper must go on with the
    // machine it has already loaded.
    std::ofstream(machineFile) << "{";
    EXPECT_FALSE(simulator("ReloadMachine")) << "a malformed machine file is refused";
    EXPECT_TRUE(request("getModelDatawithReply").has_value()) << "and the helper goes on serving";
}

}  // namespace
}  // namespace orrery
