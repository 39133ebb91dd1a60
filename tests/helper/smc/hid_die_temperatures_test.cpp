// HID die temperatures: the code table, codes from location identifiers, and the readings kept.
#include <gtest/gtest.h>

#include <set>

#include "helper/smc/hid_die_temperatures.h"
#include "tests/support/sim_rig.h"

namespace orrery::helper::hid_die_temperatures {
namespace {

using test::hidService;

// Returns the services it is given; for identifiers the simulated machine file cannot hold.
class ListedServices final : public platform::HIDEventSystem {
public:
    // The list is held as given, so a test can tell apart std::nullopt, meaning no list could be
    // obtained, and an empty vector, meaning a list without services.
    explicit ListedServices(std::optional<std::vector<platform::HIDTemperatureService>> services)
        : services_(std::move(services)) {}
    // All three arguments are ignored, so whatever numbers a test passes, the result depends on
    // the listed services alone.
    std::optional<std::vector<platform::HIDTemperatureService>> copyServices(std::int32_t, std::int32_t,
                                                                             std::int32_t) override {
        return services_;
    }

private:
    std::optional<std::vector<platform::HIDTemperatureService>> services_;
};

// The total catches a row gained or lost anywhere in the table, while the sampled rows check how
// the digit in a code becomes the number in its title.
TEST(HIDSensorNames, HoldsEveryRowOfEachPattern) {
    const SmcKeyTable& names = hidSensorNames();
    // The total fits fifteen patterns of sixteen hexadecimal digits, less the absent "Tsdi", plus
    // the six batteries: 15 * 16 - 1 + 6 = 245.
    EXPECT_EQ(names.size(), 245u);
    // The digit is hexadecimal and the title decimal, so "Thai" gives 10. The SoC series departs
    // from this twice: "Ts5i" has a title of its own without shifting "Ts6i", but the gap at "d"
    // does shift what follows, so "Tsei" is SOC 13 and not 14.
    const std::pair<const char*, const char*> rows[] = {
        {"Th0i", "PMGR SOC Die 0"}, {"Thai", "PMGR SOC Die 10"}, {"Thfi", "PMGR SOC Die 15"},
        {"Ts0i", "SOC 0"},          {"Ts4i", "SOC 4"},           {"Ts6i", "SOC 6"},
        {"Tsci", "SOC 12"},         {"Ts5i", "Image Signal Processing"},
        {"Tsei", "SOC 13"},         {"Tsfi", "SOC 14"},          {"Tg9i", "GPU 9"},
        {"Tebi", "Core Efficiency 11"}, {"Tp0i", "Core Performance 0"}, {"Tpfi", "Core Performance 15"},
        {"TP0d", "PMU DEV 0"},      {"TP3b", "PMU DIE 3"},       {"TP3l", "PMU DIE 3"},
        {"TRed", "PMU2 DEV 14"},    {"TR1b", "PMU2 DIE 1"},      {"TRfl", "PMU2 DIE 15"},
        {"TN7n", "NAND CH 7"},      {"Ta0i", "Neural Engine"},   {"Tafi", "Neural Engine"},
        {"TP0s", "PMU TP0s"},       {"TPas", "PMU TPas"},        {"TPfg", "PMU TPfg"},
        {"TG0B", "Battery 1"},      {"TG0C", "Battery 2"},       {"TG1B", "Battery 3"},
        {"TG2B", "Battery 4"},      {"TG0H", "Battery 5"},       {"TG0V", "Battery 6"},
    };
    for (const auto& [code, name] : rows) {
        auto it = names.find(code);
        // This has to stop the test, because the next check dereferences the iterator.
        ASSERT_NE(it, names.end()) << code;
        EXPECT_EQ(it->second, name) << code;
    }
    // Not rows: the missing "d" of the SoC series, upper-case hexadecimal, a digit past f, other
    // lengths.
    for (const char* code : {"Tsdi", "TpAi", "Tpgi", "TG1C", "Tp0", "Tp0ii", "tp0i"})
        EXPECT_FALSE(names.contains(code)) << code;
}

// The four low bytes are read from the highest down as characters: 0x54, 0x70, 0x30, 0x69 spell
// "Tp0i".
TEST(HIDReadSensors, CodesComeFromTheLowFourBytesOfTheLocation) {
    ListedServices hid({{
        {0x54703069, 42.5},           // "Tp0i"
        {0x1'54703169LL, 43.0},       // "Tp1i": bits above the four bytes do not count
        {0, 50.0},                    // not a location
        {-0x54703269LL, 51.0},        // negative: not a location
        {std::nullopt, 52.0},         // no LocationID property
        {0x54703369, std::nullopt},   // "Tp3i" without an event
    }});
    const auto readings = readSensors(hid, 0xFF00, 5, 15);
    // A service with a code but no event is kept as -1.0, whereas one without a usable code leaves
    // no trace.
    const std::map<std::string, double> expected = {{"Tp0i", 42.5}, {"Tp1i", 43.0}, {"Tp3i", -1.0}};
    EXPECT_EQ(readings, expected);
}

// 1416638569 is 0x54703069, "Tp0i". Its fraction .75 is cut off and the reading stays; zero, the
// negative number, the text and the absent identifier are each skipped.
TEST(HIDReadSensors, LocationIdsFromAMachineFileAreSkippedOrCutAsTheServiceWouldGiveThem) {
    const sim::Machine machine = test::machineFromText(R"({"hid": [
        {"locationID": 0, "temperature": 40}, {"locationID": -1416638569, "temperature": 41},
        {"locationID": "Tp1i", "temperature": 44}, {"temperature": 45},
        {"locationID": 1416638569.75, "temperature": 42.5}]})");
    sim::SimHIDEventSystem hid(machine);
    EXPECT_EQ(readSensors(hid, 0xFF00, 5, 15), (std::map<std::string, double>{{"Tp0i", 42.5}}));
}

// The last service wins even when it has nothing to report: 37.5 replaces 36.0, and the missing
// event replaces 34.0 with -1.0. Neither the highest nor the first reading is preferred.
TEST(HIDReadSensors, LaterServiceWithTheSameCodeDecides) {
    sim::Machine machine;
    machine.hid = {hidService("Te1i", 36.0), hidService("Te1i", 37.5), hidService("Tg1i", 34.0),
                   hidService("Tg1i", std::nullopt)};
    sim::SimHIDEventSystem hid(machine);
    const auto readings = readSensors(hid, 0xFF00, 5, 15);
    EXPECT_EQ(readings, (std::map<std::string, double>{{"Te1i", 37.5}, {"Tg1i", -1.0}}));
}

// The limit is strict, so 5.0 is dropped and 5.5 stays. "Tsdi" and "TXYZ" are warm enough but have
// no row in the table, and "TP1b" has no event, so its -1.0 falls below the limit. Both "Neural
// Engine" entries remain because entries are told apart by code, not by title.
TEST(HIDCollect, KeepsNamedSensorsAboveFiveDegreesWithoutRemovingRepeatedTitles) {
    sim::Machine machine;
    machine.hid = {hidService("Tp0i", 42.5), hidService("Th0i", 5.0),  hidService("Th1i", 5.5),
                   hidService("Ta0i", 30.0), hidService("Ta1i", 31.0), hidService("Tsdi", 60.0),
                   hidService("TXYZ", 60.0), hidService("TP1b", std::nullopt)};
    sim::SimHIDEventSystem hid(machine);
    const SensorMap expected = {
        {"Tp0i", {{"title", "Core Performance 0"}, {"type", "temperature"}, {"unit", "celcius"}, {"value", 42.5}}},
        {"Th1i", {{"title", "PMGR SOC Die 1"}, {"type", "temperature"}, {"unit", "celcius"}, {"value", 5.5}}},
        {"Ta0i", {{"title", "Neural Engine"}, {"type", "temperature"}, {"unit", "celcius"}, {"value", 30.0}}},
        {"Ta1i", {{"title", "Neural Engine"}, {"type", "temperature"}, {"unit", "celcius"}, {"value", 31.0}}},
    };
    EXPECT_EQ(collect(hid), expected);
}

TEST(HIDCollect, NothingToReadGivesAnEmptyMap) {
    ListedServices noClient(std::nullopt);
    EXPECT_TRUE(collect(noClient).empty());
    // The vector type is spelled out so that the optional holds an empty list; an optional made
    // from bare braces would hold nothing and repeat the case above.
    ListedServices noServices(std::vector<platform::HIDTemperatureService>{});
    EXPECT_TRUE(collect(noServices).empty());
}

}  // namespace
}  // namespace orrery::helper::hid_die_temperatures
