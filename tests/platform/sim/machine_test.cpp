// The machine file loader: the shipped fixtures load, and a malformed file is refused with a
// message naming the file and the member, never half-used and never a crash.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/sim/machine.h"

namespace orrery::sim {
namespace {

// Gives the error message, or an empty string when the text is accepted. A case that is wrongly
// accepted therefore fails its search for an expected message.
std::string refusal(std::string_view text) {
    auto loaded = parseMachine(text, "m.json");
    return loaded ? "" : loaded.error();
}

TEST(MachineFile, EveryFixtureLoads) {
    for (const auto& entry : std::filesystem::directory_iterator(std::string(ORRERY_SOURCE_DIR) + "/fixtures/machines")) {
        auto loaded = loadMachine(entry.path());
        EXPECT_TRUE(loaded) << loaded.error();
    }
}

TEST(MachineFile, MalformedMembersAreNamed) {
    // The paths count array entries from 0, and the entry named is the one at fault: in [null, 3]
    // the null is allowed, so the complaint is about index 1. "1A8" has an odd number of hex
    // digits, "TC0" has three characters where the accepted keys have four, and
    // 18446744073709551615 is above the largest signed 64-bit value.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"smc": {"keys": [{"key": "TC0P", "type": "sp78", "bytes": "1A8"}]}})", "member smc.keys[0].bytes"},
        {R"({"smc": {"keys": [{"key": "TC0", "type": "sp78", "bytes": "1A80"}]}})", "member smc.keys[0].key"},
        {R"({"smc": {"failingKeys": [3]}})", "member smc.failingKeys[0]"},
        {R"({"sysctl": {"hw.model": 1.5}})", "member sysctl.hw.model"},
        {R"({"hid": [{"locationID": 18446744073709551615}]})", "member hid[0].locationID"},
        {R"({"hid": [{"locationID": -1e300}]})", "member hid[0].locationID"},
        {R"({"mobileDevices": [null, 3]})", "member mobileDevices[1]"},
        {R"({"mobileDevices": [{"values": []}]})", "member mobileDevices[0].values"},
        {R"([])", "the top level must be an object"},
        {R"({"hid": [{"locationID": 1e999}]})", "not valid JSON"},  // out of range: was an uncaught exception
        {R"({"smc": )", "not valid JSON"},
    };
    for (const auto& [text, expected] : cases) {
        const std::string message = refusal(text);
        EXPECT_NE(message.find("machine file m.json"), std::string::npos) << text;
        EXPECT_NE(message.find(expected), std::string::npos) << text << " -> " << message;
    }
}

// A location of the wrong JSON type leaves the field empty and the file still loads, unlike a
// number outside the 64-bit range, which refuses the whole file. 4294967296 is 2^32, so a 32-bit
// field on the way would turn it into 0.
TEST(MachineFile, HidLocationIdsReachTheReaderAsTheServiceGivesThem) {
    const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
        {R"({"locationID": 1416638569})", 1416638569},
        {R"({"locationID": 0})", 0},
        {R"({"locationID": -7})", -7},
        {R"({"locationID": 4294967296})", 4294967296},
        {R"({"locationID": 1416638569.75})", 1416638569},  // cut toward zero
        {R"({"locationID": -2.5})", -2},
        {R"({"locationID": "Tp0i"})", std::nullopt},
        {R"({"locationID": true})", std::nullopt},
        {R"({"locationID": null})", std::nullopt},
        {R"({})", std::nullopt},
    };
    for (const auto& [service, expected] : cases) {
        auto loaded = parseMachine(std::string(R"({"hid": [)") + service + "]}", "m.json");
        ASSERT_TRUE(loaded) << service << ": " << loaded.error();
        EXPECT_EQ(loaded->hid.at(0).locationID, expected) << service;
    }
}

// The null keeps its place, so the positions of the devices after it do not shift.
TEST(MachineFile, ANullDeviceIsANullEntryOfTheDeviceList) {
    auto loaded = parseMachine(R"({"mobileDevices": [null, {"values": {}}]})", "m.json");
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_TRUE(loaded->mobileDevices.at(0).is_null());
}

TEST(MachineFile, MembersAreReadAsWritten) {
    auto loaded = parseMachine(R"({"sysctl": {"hw.model": "Mac14,6", "hw.perflevel0.logicalcpu": 8},
        "smc": {"keys": [{"key": "#KEY", "type": "ui32", "bytes": "00000001"}], "failingKeys": ["TB0T"]},
        "hid": [{"locationID": 1416638569, "temperature": 42.5}, {"locationID": 1}],
        "bluetoothReport": {"b": 1, "a": 2}})",
                               "m.json");
    ASSERT_TRUE(loaded) << loaded.error();
    const Machine& m = *loaded;
    EXPECT_EQ(std::get<std::string>(m.sysctl.at("hw.model")), "Mac14,6");
    EXPECT_EQ(std::get<std::int64_t>(m.sysctl.at("hw.perflevel0.logicalcpu")), 8);
    ASSERT_TRUE(m.smc.has_value());
    // Each pair of hex digits becomes one byte, in the order written: "00000001" gives 0, 0, 0, 1.
    EXPECT_EQ(m.smc->keys.at(0).bytes, (std::vector<std::uint8_t>{0, 0, 0, 1}));
    EXPECT_EQ(m.smc->failingKeys.count("TB0T"), 1u);
    EXPECT_EQ(m.hid.at(0).temperature, 42.5);
    EXPECT_FALSE(m.hid.at(1).temperature.has_value());
    // The report is kept as compact JSON text: the spaces go, but "b" stays ahead of "a", which a
    // parser that sorts its members would swap.
    EXPECT_EQ(m.bluetoothReport, R"({"b":1,"a":2})") << "member order kept";
}

// The file comes from outside the program: nesting and size are bounded before anything is
// parsed, so a pathological file is refused with its reason instead of exhausting the stack.
TEST(MachineFile, DeepNestingAndOversizedFilesAreRefusedWithTheirReason) {
    const std::string deep = R"({"bluetoothReport": )" + std::string(200'000, '[') + std::string(200'000, ']') + "}";
    EXPECT_NE(refusal(deep).find("nested deeper than"), std::string::npos) << refusal(deep).substr(0, 200);
    // The enclosing object is itself one level, so one array fewer than the limit reaches it
    // exactly.
    const std::string fine = R"({"bluetoothReport": )" + std::string(kMachineFileMaxNesting - 1, '[') +
                             std::string(kMachineFileMaxNesting - 1, ']') + "}";
    EXPECT_EQ(refusal(fine), "") << "nesting up to the limit is an ordinary file";

    const auto big = std::filesystem::temp_directory_path() / "orrery-machine-over-limit.json";
    {
        // The inner scope closes the stream, so everything is flushed to disk before loadMachine
        // opens the file.
        std::ofstream out(big);
        // The string alone fills the byte limit and the JSON around it goes past it. The text is
        // well formed, so its size is the only reason to refuse it.
        out << R"({"bluetoothReport": ")" << std::string(kMachineFileMaxBytes, 'x') << R"("})";
    }
    auto loaded = loadMachine(big);
    // Removed before the assertion, which would leave the test on failure and the large file
    // behind.
    std::filesystem::remove(big);
    ASSERT_FALSE(loaded);
    EXPECT_NE(loaded.error().find("cannot be read"), std::string::npos) << loaded.error();
}

// A reload installs a new machine; the one it replaces is freed once nothing holds it, and one
// still held stays valid.
TEST(MachineFile, AReloadFreesTheMachineItReplaces) {
    const auto fixture = std::filesystem::path(ORRERY_SOURCE_DIR) / "fixtures/machines/Mac14,6.json";
    auto first = loadMachine(fixture);
    ASSERT_TRUE(first);
    setCurrentMachine(std::move(*first));
    // The weak pointer only watches the first machine, while the shared one below keeps it alive
    // through all the reloads.
    std::weak_ptr<const Machine> replaced = currentMachine();
    const std::shared_ptr<const Machine> held = currentMachine();
    std::weak_ptr<const Machine> released;
    for (int i = 0; i < 300; ++i) {
        auto again = loadMachine(fixture);
        ASSERT_TRUE(again);
        // In round 0 the current machine is still the held one, so the watch starts in round 1, on
        // the machine that round 0 installed. The temporary shared pointer ends with this
        // statement, so the next line replaces a machine that nothing in this test holds.
        if (i == 1) released = currentMachine();
        setCurrentMachine(std::move(*again));
    }
    EXPECT_TRUE(released.expired()) << "a replaced machine nobody holds is freed";
    EXPECT_FALSE(replaced.expired()) << "a machine still held stays";
    // Reading through the held pointer shows that its contents are still usable. Both machines
    // come from the same fixture, so their key counts must agree.
    EXPECT_EQ(held->smc->keys.size(), currentMachine()->smc->keys.size());
}

}  // namespace
}  // namespace orrery::sim
