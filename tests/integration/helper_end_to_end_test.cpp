// The real programs as processes on a private session bus with a temporary HOME: the simulated
// helper launches the simulated reporter from its bundle, runs the profiler, and serves the merged
// Bluetooth map; the Linux helper runs on this machine, which has no controller, no BlueZ and no
// phone. Real time, kept short.
#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "common/settings.h"
#include "common/watch_file.h"
#include "platform/linux/system/dbus_listener.h"
#include "platform/linux/system/dbus_reply.h"
#include "tests/support/bus_name.h"
#include "tests/support/child_process.h"
#include "tests/support/private_bus.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/test_files.h"
#include "tests/support/wait.h"

namespace orrery {
namespace {

namespace fs = std::filesystem;
using platform::ReplyDictionary;

fs::path helperProgram(const char* set) {
    return fs::path(ORRERY_BUNDLES_DIR) / set / "OrreryPluginsManager.app/Contents/Library/LoginItems" /
           (std::string(HelperBundleIdentifier) + ".app") / "Contents/MacOS/OrrerySMCHelper";
}

fs::path machine(const char* name) { return fs::path(ORRERY_SOURCE_DIR) / "fixtures/machines" / name; }

class HelperProcessTest : public ::testing::Test {
protected:
    void TearDown() override { helper.reset(); }

    void start(const char* set, const std::map<std::string, std::string>& extra = {}) {
        std::map<std::string, std::string> env = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                                                  {"HOME", home.path().string()},
                                                  {"XDG_DATA_HOME", ""},
                                                  {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent"}};
        for (const auto& [k, v] : extra) env[k] = v;
        helper = std::make_unique<test::ChildProcess>(helperProgram(set), std::vector<std::string>{}, env);
    }

    std::optional<ReplyDictionary> request(const char* method) {
        auto connection = sdbus::createSessionBusConnectionWithAddress(bus.address());
        auto proxy = sdbus::createProxy(*connection, std::string(HelperBundleIdentifier), platform::kServiceObjectPath);
        auto call = proxy->createMethodCall(platform::kServiceInterface, method);
        try {
            auto reply = proxy->callMethod(call, 5'000'000);
            return platform::readReplyDictionary(reply);
        } catch (const sdbus::Error&) {
            return std::nullopt;
        }
    }

    // Polls (the helper starts and its readers deliver in real time) until `done` or `seconds`.
    template <typename Done>
    std::optional<ReplyDictionary> requestUntil(const char* method, double seconds, Done done) {
        std::optional<ReplyDictionary> reply;
        test::waitUntil(
            [&] {
                reply = request(method);
                return reply && done(*reply);
            },
            seconds, std::chrono::milliseconds(200));
        return reply;
    }

    std::string watchFileText() { return test::readText(watchFileInContainer(container)); }

    test::PrivateBus bus;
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
        return r.count("5c-1d-d9-3a-7b-21") > 0 && r.count("18-3f-70-72-c1-68") > 0;
    });
    ASSERT_TRUE(bt.has_value());
    const EntryMap watch = {{"batteryLevel", 71}, {"isCharging", true}, {"name", "Anna’s Apple Watch"}};
    ASSERT_EQ(bt->count("5c-1d-d9-3a-7b-21"), 1u) << "the watch reached the Bluetooth reply";
    EXPECT_EQ(bt->at("5c-1d-d9-3a-7b-21"), watch);
    const EntryMap airpods = {{"batteryLevelCase", 68}, {"batteryLevelLeft", 100}, {"batteryLevelRight", 97}};
    EXPECT_EQ(bt->at("18-3f-70-72-c1-68"), airpods);
    EXPECT_NE(watchFileText().find("Anna’s Apple Watch"), std::string::npos) << "the reporter wrote the file";

    EXPECT_EQ(helper->terminate(10), 0) << "SIGTERM ends the helper cleanly";
    EXPECT_EQ(helper->standardError(), "") << "nothing is logged";
}

TEST_F(HelperProcessTest, LinuxHelperOnThisMachineServesEmptyMapsAndItsReporterWritesAnEmptyFile) {
    start("linux");
    const auto model = requestUntil("getModelDatawithReply", 10, [](const ReplyDictionary&) { return true; });
    ASSERT_TRUE(model.has_value());
    EXPECT_EQ(*model, ReplyDictionary{}) << "no controller here";
    // The reporter launched at start finds no device and writes {}; the helper reads it 5 s later.
    test::waitUntil([&] { return !watchFileText().empty(); }, 15, std::chrono::milliseconds(200));
    EXPECT_EQ(watchFileText().substr(0, watchFileText().find_last_not_of("\n") + 1), "{}");
    EXPECT_EQ(request("getBTDataWithReply"), ReplyDictionary{});
    EXPECT_EQ(helper->terminate(10), 0);
    EXPECT_EQ(helper->standardError(), "") << "nothing is logged";
}

TEST(HelperProgram, RefusesAMissingOrMalformedMachineFileWithAClearMessage) {
    const test::TemporaryFolder folder("orrery-bad-machine");
    const fs::path bad = folder.path() / "machine.json";
    std::ofstream(bad) << R"({"smc": {"keys": [{"key": "TC0P", "type": "sp78", "bytes": "1A8"}]}})";
    const auto malformed = test::runToEnd(helperProgram("sim"), {}, {{"ORRERY_SIM_MACHINE", bad.string()}});
    EXPECT_NE(malformed.exitStatus, 0);
    EXPECT_NE(malformed.standardError.find(bad.string()), std::string::npos) << malformed.standardError;
    EXPECT_NE(malformed.standardError.find("smc.keys[0].bytes"), std::string::npos) << malformed.standardError;
    fs::remove(bad);

    const auto missing = test::runToEnd(helperProgram("sim"), {}, {{"ORRERY_SIM_MACHINE", bad.string()}});
    EXPECT_NE(missing.exitStatus, 0);
    EXPECT_NE(missing.standardError.find("cannot be read"), std::string::npos) << missing.standardError;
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
    ASSERT_TRUE(test::waitForBusName(*connection, std::string(HelperBundleIdentifier))) << first.standardError();
    const auto second = test::runToEnd(helperProgram("sim"), {}, env);
    EXPECT_EQ(second.exitStatus, 1);
    EXPECT_NE(second.standardError.find("cannot publish"), std::string::npos);
    EXPECT_EQ(first.terminate(10), 0);
}

}  // namespace
}  // namespace orrery
