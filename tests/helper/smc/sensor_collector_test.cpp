// Fan and temperature collection along the three paths, through the collector the helper uses, on
// the fixture machines and on small machines that isolate one rule each.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <set>

#include "helper/smc/sensor_collector.h"
#include "helper/smc/sensor_entries.h"
#include "helper/smc/smc_key_tables.h"
#include "tests/support/sim_rig.h"

namespace orrery::helper {
namespace {

using smc_key_tables::appleSiliconCommonTable;
using smc_key_tables::appleSiliconSoCTable;
using smc_key_tables::intelTable;
using smc_key_tables::isEfficiencyCoreKey;
using smc_key_tables::isPerformanceCoreKey;
using test::controllerWith;
using test::fixtureMachine;
using test::fixtureNames;
using test::floatKey;
using test::hidService;
using test::SimRig;
using test::sp78Key;

std::set<std::string> keysOf(const SensorMap& map) {
    std::set<std::string> keys;
    for (const auto& [key, entry] : map) keys.insert(key);
    return keys;
}

TEST(MergedThen, KeepsTheFirstEntryOfAnIdentifierHeldByBoth) {
    const SensorMap first = {{"Tp0i", {{"title", "HID"}}}, {"TB0T", {{"title", "first"}}}};
    const SensorMap second = {{"TB0T", {{"title", "second"}}}, {"TW0P", {{"title", "SMC"}}}};
    const SensorMap expected = {
        {"Tp0i", {{"title", "HID"}}}, {"TB0T", {{"title", "first"}}}, {"TW0P", {{"title", "SMC"}}}};
    EXPECT_EQ(mergedThen(first, second), expected);
}

TEST(FirstGenerationModel, MatchesTheListedIdentifiersAsSubstrings) {
    const std::pair<const char*, bool> cases[] = {
        {"MacBookPro17,1", true}, {"MacBookAir10,1", true}, {"Macmini9,1", true},  {"iMac21,1", true},
        {"iMac21,2", true},       {"iMac21,10", true},      {"xMacmini9,1y", true}, {"MacBookPro18,3", false},
        {"macbookair10,1", false}, {"MacBookAir10", false}, {"", false},           {"Mac14,6", false},
    };
    for (const auto& [model, expected] : cases) EXPECT_EQ(isFirstGenerationModel(model), expected) << model;
}

// A machine whose keys tell the paths apart: "TC0P" is named only by the Intel table, "Tp01" only by
// the SoC table, "TB0T" by the common table ("Battery Sensor 0") and the Intel table ("Battery"),
// and "Tp0i" is a HID sensor.
sim::Machine pathMachine(const char* brand, const char* model) {
    sim::Machine m;
    if (brand) m.sysctl["machdep.cpu.brand_string"] = std::string(brand);
    if (model) m.sysctl["hw.model"] = std::string(model);
    m.smc = controllerWith({floatKey("F0Ac", 1500), floatKey("F0Mn", 1200), floatKey("F0Mx", 6000),
                            sp78Key("TC0P", 50.0), floatKey("TB0T", 30.0f), floatKey("Tp01", 45.0f)});
    m.hid = {hidService("Tp0i", 42.5)};
    return m;
}

TEST(Collect, PicksThePathByBrandAndModel) {
    const std::set<std::string> intel = {"F0Ac", "TB0T", "TC0P"};
    const std::set<std::string> hid = {"F0Ac", "TB0T", "Tp0i"};
    const std::set<std::string> appleSilicon = {"F0Ac", "TB0T", "Tp01"};
    const struct {
        const char* brand;
        const char* model;
        std::set<std::string> keys;
    } cases[] = {
        {"Apple M1", "MacBookAir10,1", hid},
        {"Apple M1", "iMac21,10", hid},
        {"Apple M1 Pro", "MacBookPro18,3", appleSilicon},
        {"Apple M1", nullptr, appleSilicon},  // no model: not first generation
        {"Intel(R) Core(TM) i7", "MacBookAir10,1", intel},
        {"apple m1", "MacBookAir10,1", intel},  // "Apple" is case-sensitive
        {nullptr, "MacBookAir10,1", intel},     // no brand: Intel
    };
    for (const auto& c : cases) {
        SimRig rig(pathMachine(c.brand, c.model));
        auto fans = rig.collector();
        const SensorMap result = *fans.collect();
        const std::string label = std::string(c.brand ? c.brand : "(none)") + " / " + (c.model ? c.model : "(none)");
        EXPECT_EQ(keysOf(result), c.keys) << label;
        EXPECT_EQ(result.at("TB0T").at("title").string(), c.keys == intel ? "Battery" : "Battery Sensor 0") << label;
    }
}

TEST(Collect, LearnsTheMachineOnceWithDefaultCoreCounts) {
    sim::Machine m = pathMachine("Apple M2 Max", "Mac14,6");
    m.sysctl["hw.perflevel0.logicalcpu"] = std::int64_t{8};
    SimRig rig(std::move(m));
    auto fans = rig.collector();
    EXPECT_EQ(fans.numberOfPerformanceCores(), 8);
    EXPECT_EQ(fans.numberOfEfficiencyCores(), 4);  // unreadable
    EXPECT_EQ(fans.platform(), "Mac14,6");
    EXPECT_TRUE(fans.isAppleChip());
}

// An Intel machine (no brand) whose controller lists `keys`: its collection is the fans and the
// temperatures the Intel table names.
sim::Machine intelMachine(std::vector<sim::SmcKey> keys) {
    sim::Machine m;
    m.smc = controllerWith(std::move(keys));
    return m;
}

// The keys read, in order, from the moment of the call. A read begins with the key information, or
// with the value bytes once the key's information is known: value bytes right after the same key's
// information belong to the read already counted.
std::shared_ptr<std::vector<std::string>> recordReads(SimRig& rig) {
    auto reads = std::make_shared<std::vector<std::string>>();
    rig.client->failExchangesWhere(
        [reads, informationOf = std::optional<std::uint32_t>()](const sim::SimSMCUserClient::Exchange& e) mutable {
            const auto command = static_cast<platform::SMCCommand>(e.command);
            const bool continues = command == platform::SMCCommand::readBytes && informationOf == e.key;
            informationOf.reset();
            if (command == platform::SMCCommand::readKeyInfo) informationOf = e.key;
            if ((command == platform::SMCCommand::readKeyInfo || command == platform::SMCCommand::readBytes) &&
                !continues)
                reads->push_back(platform::fourCharacterString(e.key));
            return false;
        });
    return reads;
}

TEST(CollectFans, ListedFansZeroToFourteenReadMinimumMaximumCurrentAsWholeRpm) {
    SimRig rig(intelMachine({
        floatKey("F0Ac", 0.0f), floatKey("F0Mn", 1199.5f), floatKey("F0Mx", 5999.4f),
        floatKey("F1Ac", 2000.0f),  // no minimum or maximum key
        floatKey("F2Ac", std::numeric_limits<float>::quiet_NaN()), floatKey("F2Mn", 1e30f), floatKey("F2Mx", -2.5f),
        floatKey("FAAc", 3000.0f), floatKey("FEAc", 4000.0f),
        floatKey("FFAc", 5000.0f),  // fan 15: past the one-digit fans the helper reads
    }));
    auto collector = rig.collector();
    const auto reads = recordReads(rig);
    const SensorMap fans = *collector.collect();

    auto fan = [](const char* title, std::int64_t value, std::int64_t min, std::int64_t max) {
        return EntryMap{{"title", title}, {"type", "fans"},     {"unit", "rpm"},
                        {"value", value}, {"minvalue", min},   {"maxvalue", max}};
    };
    const SensorMap expected = {
        {"F0Ac", fan("Left Side", 0, 1200, 5999)},
        {"F1Ac", fan("Right Side", 2000, 0, 0)},
        {"F2Ac", fan("Fan 2", 0, std::numeric_limits<std::int64_t>::max(), -3)},
        {"FAAc", fan("Fan 10", 3000, 0, 0)},
        {"FEAc", fan("Fan 14", 4000, 0, 0)},
    };
    EXPECT_EQ(fans, expected);
    // "#KEY" is read to enumerate the keys; then each fan in index order.
    const std::vector<std::string> order = {"#KEY", "F0Mn", "F0Mx", "F0Ac", "F1Mn", "F1Mx", "F1Ac", "F2Mn", "F2Mx",
                                            "F2Ac", "FAMn", "FAMx", "FAAc", "FEMn", "FEMx", "FEAc"};
    EXPECT_EQ(*reads, order);
}

TEST(CollectTemperatures, FirstKeyInCharacterOrderWithAReadingTakesTheTitle) {
    // "TC0p" is listed twice: it is still one candidate, read once per collection.
    const std::vector<sim::SmcKey> keys = {sp78Key("TC0p", 47.0), sp78Key("TC0P", 48.0), sp78Key("TC0p", 47.0)};
    {
        SimRig rig(intelMachine(keys));
        auto collector = rig.collector();
        (void)collector.collect();
        const auto reads = recordReads(rig);
        const std::uint64_t before = rig.client->exchangeCount();
        const SensorMap temps = *collector.collect();
        const SensorMap expected = {
            {"TC0P", {{"title", "CPU Proximity"}, {"type", "temperature"}, {"unit", "celcius"}, {"value", 48.0}}}};
        EXPECT_EQ(temps, expected);
        // Each key is read once, "TC0p" too: its title is found taken only after its reading. Their
        // type and size are known from the first collection: one exchange each.
        EXPECT_EQ(*reads, (std::vector<std::string>{"TC0P", "TC0p"}));
        EXPECT_EQ(rig.client->exchangeCount() - before, 2u);
    }
    sim::Machine m = intelMachine(keys);
    m.smc->failingKeys = {"TC0P"};
    SimRig rig(std::move(m));
    const SensorMap temps = *rig.collector().collect();
    ASSERT_EQ(keysOf(temps), std::set<std::string>{"TC0p"});
    EXPECT_EQ(temps.at("TC0p").at("title").string(), "CPU Proximity");
    EXPECT_EQ(temps.at("TC0p").at("value").real(), 47.0);
}

TEST(CollectTemperatures, ReportsOnlyReadingsAboveFiveDegrees) {
    SimRig rig(intelMachine({floatKey("TA0P", 5.0f), floatKey("TA0p", 6.0f), floatKey("TA1P", 5.0001f),
                             floatKey("TA2P", std::numeric_limits<float>::quiet_NaN()), sp78Key("TA2p", -3.0),
                             floatKey("TM0P", 4.9f)}));
    const SensorMap temps = *rig.collector().collect();
    // "TA0P" at 5.0 is dropped and does not take "Ambient 1": "TA0p" reports it.
    ASSERT_EQ(keysOf(temps), (std::set<std::string>{"TA0p", "TA1P"}));
    EXPECT_EQ(temps.at("TA0p").at("title").string(), "Ambient 1");
    EXPECT_EQ(temps.at("TA1P").at("value").real(), static_cast<double>(5.0001f));
}

TEST(CollectSoCTemperatures, CoreLimitsCountEveryCoreKeyMet) {
    const std::vector<std::string> efficiency = {"Tp2f", "Tp2L", "Tp1h", "Tp17", "Tp0T", "Tp09"};
    // A later Apple-silicon machine with the given core counts.
    auto machine = [&](std::set<std::string> failing, std::int64_t efficiencyCores, std::int64_t performanceCores) {
        std::vector<sim::SmcKey> keys;
        for (const std::string& k : efficiency) keys.push_back(floatKey(k, 40.0f));
        keys.push_back(floatKey("Tp01", 5.0f));  // performance core, reads too low
        keys.push_back(floatKey("Tp05", 50.0f));
        keys.push_back(floatKey("Tg01", 45.0f));  // not a core key: no limit
        sim::Machine m;
        m.sysctl["machdep.cpu.brand_string"] = std::string("Apple M2 Max");
        m.sysctl["hw.model"] = std::string("Mac14,6");
        m.sysctl["hw.perflevel1.logicalcpu"] = efficiencyCores;
        m.sysctl["hw.perflevel0.logicalcpu"] = performanceCores;
        m.smc = controllerWith(std::move(keys));
        m.smc->failingKeys = std::move(failing);
        return m;
    };

    const struct {
        const char* name;
        std::set<std::string> failing;
        std::int64_t efficiencyCores, performanceCores;
        std::set<std::string> reported;
    } cases[] = {
        {"two efficiency cores", {}, 2, 1, {"Tp09", "Tp0T", "Tg01"}},
        {"a failing first core key still counts", {"Tp09"}, 2, 1, {"Tp0T", "Tg01"}},
        {"room for all", {}, 6, 2, {"Tp09", "Tp0T", "Tp17", "Tp1h", "Tp2L", "Tp2f", "Tp05", "Tg01"}},
        {"no cores", {}, 0, 0, {"Tg01"}},
    };
    for (const auto& c : cases) {
        SimRig rig(machine(c.failing, c.efficiencyCores, c.performanceCores));
        EXPECT_EQ(keysOf(*rig.collector().collect()), c.reported) << c.name;
    }
}

// Every entry has exactly one of the two shapes.
void expectWellFormed(const SensorMap& map, const std::string& label) {
    const std::string_view fanDigits = "0123456789ABCDE";
    for (const auto& [key, entry] : map) {
        ASSERT_EQ(key.size(), 4u) << label;
        if (key[0] == 'F' && fanDigits.find(key[1]) != std::string_view::npos && key.ends_with("Ac")) {
            ASSERT_EQ(entry.size(), 6u) << label << " " << key;
            EXPECT_EQ(entry.at("type"), Value("fans"));
            EXPECT_EQ(entry.at("unit"), Value("rpm"));
            EXPECT_TRUE(entry.at("title").isString());
            for (const char* f : {"value", "minvalue", "maxvalue"}) EXPECT_TRUE(entry.at(f).isInteger()) << label << key;
        } else {
            ASSERT_EQ(entry.size(), 4u) << label << " " << key;
            EXPECT_EQ(entry.at("type"), Value("temperature"));
            EXPECT_EQ(entry.at("unit"), Value("celcius"));
            EXPECT_TRUE(entry.at("title").isString());
            ASSERT_TRUE(entry.at("value").isDouble()) << label << " " << key;
            EXPECT_GT(entry.at("value").real(), 5.0) << label << " " << key;
        }
    }
}

TEST(CollectFixtures, EveryFixtureGivesWellFormedEntries) {
    for (const std::string& name : fixtureNames()) {
        SimRig rig(fixtureMachine(name));
        auto fans = rig.collector();
        const SensorMap result = *fans.collect();
        EXPECT_FALSE(result.empty()) << name;
        expectWellFormed(result, name);
        EXPECT_FALSE(rig.client->isOpen()) << name << ": the connection is closed after a collection";
    }
}

TEST(CollectFixtures, IntelMacBookPro) {
    SimRig rig(fixtureMachine("MacBookPro11,1"));
    const SensorMap result = *rig.collector().collect();
    const EntryMap fan = {{"title", "Left Side"}, {"type", "fans"},  {"unit", "rpm"},
                          {"value", 1298},        {"minvalue", 1299}, {"maxvalue", 6199}};
    EXPECT_EQ(result.at("F0Ac"), fan);
    EXPECT_EQ(result.at("TC0P").at("title").string(), "CPU Proximity");
    EXPECT_EQ(result.at("TC0P").at("value").real(), 54.0);
    EXPECT_EQ(result.at("TB0T").at("title").string(), "Battery");
    for (const auto& [key, entry] : result)
        if (key[0] == 'T') {
            EXPECT_TRUE(intelTable().contains(key)) << key;
        }
}

TEST(CollectFixtures, AppleSiliconCoreLimitsOnRealControllers) {
    const struct {
        const char* fixture;
        std::set<std::string> coreKeys;  // the core keys reported
    } cases[] = {
        // 8 performance cores: of the 15 performance keys only the first 8 in order can appear, and
        // the four of them that read 4.63 (Tp05, Tp0D, Tp0b, Tp0j) use up their places.
        {"Mac14,6", {"Tp01", "Tp0X", "Tp0f", "Tp1B", "Tp09", "Tp17", "Tp1h"}},
        {"MacBookPro18,3-Tkeys", {"Tp01", "Tp05", "Tp0D", "Tp0H", "Tp0L", "Tp0P", "Tp0X", "Tp0b", "Tp09", "Tp0T"}},
        {"Mac16,10", {"Tp01", "Tp05", "Tp0D", "Tp0X", "Tp09"}},
    };
    for (const auto& c : cases) {
        SimRig rig(fixtureMachine(c.fixture));
        const SensorMap result = *rig.collector().collect();
        std::set<std::string> cores;
        for (const auto& [key, entry] : result) {
            if (isEfficiencyCoreKey(key) || isPerformanceCoreKey(key)) cores.insert(key);
            if (key[0] == 'T') {
                EXPECT_TRUE(appleSiliconCommonTable().contains(key) ||
                            appleSiliconSoCTable().contains(key))
                    << c.fixture << " " << key;
            }
        }
        EXPECT_EQ(cores, c.coreKeys) << c.fixture;
    }
    SimRig rig(fixtureMachine("Mac14,6"));
    const SensorMap result = *rig.collector().collect();
    EXPECT_EQ(result.at("F0Ac"), (EntryMap{{"title", "Left Side"}, {"type", "fans"}, {"unit", "rpm"},
                                           {"value", 0}, {"minvalue", 1350}, {"maxvalue", 5349}}));
    EXPECT_EQ(result.at("F1Ac").at("title").string(), "Right Side");
    EXPECT_EQ(result.at("TB0T").at("title").string(), "Battery Sensor 0");
}

TEST(CollectFixtures, FirstGenerationAirIsHIDThenCommonTable) {
    SimRig rig(fixtureMachine("MacBookAir10,1"));
    auto fans = rig.collector();
    const SensorMap result = *fans.collect();
    std::map<std::string, std::pair<std::string, double>> got;
    for (const auto& [key, entry] : result) got[key] = {entry.at("title").string(), entry.at("value").real()};
    const std::map<std::string, std::pair<std::string, double>> expected = {
        // HID
        {"Tp0i", {"Core Performance 0", 42.5}}, {"Tp1i", {"Core Performance 1", 44.25}},
        {"Te0i", {"Core Efficiency 0", 35.0}},  {"Te1i", {"Core Efficiency 1", 37.5}},
        {"Tg0i", {"GPU 0", 33.5}},              {"Ta0i", {"Neural Engine", 30.5}},
        {"Ta1i", {"Neural Engine", 30.5}},      {"Th1i", {"PMGR SOC Die 1", 5.5}},
        {"TP0s", {"PMU TP0s", 37.0}},           {"TN0n", {"NAND CH 0", 34.5}},
        {"TG0B", {"Battery 1", 29.5}},
        // SMC, common table: "TB2T" fails; "TH0B" reads 5.0, so "TH0a" is "SSD 1"; "TH1B" comes
        // before "TH1a" and takes "SSD 2"; the SoC keys "Tp01", "Tp09", "Tg0f" are not read.
        {"TB0T", {"Battery Sensor 0", 30.25}}, {"TB1T", {"Battery Sensor 1", 30.0}},
        {"TH0a", {"SSD 1", 36.5}},             {"TH1B", {"SSD 2", 35.5}},
        {"TW0P", {"Wireless Proximity", 38.5}}, {"Ts0P", {"Palm Rest 0", 31.5}},
        {"Ts1P", {"Palm Rest 1", 30.5}},
    };
    EXPECT_EQ(got, expected);
    EXPECT_EQ(rig.hid.clientsCreated(), 1);
}

TEST(Collect, WithoutAControllerOnlyHIDReadingsRemain) {
    sim::Machine m = pathMachine("Apple M1", "MacBookAir10,1");
    m.smc.reset();
    {
        SimRig rig{sim::Machine(m)};
        EXPECT_EQ(keysOf(*rig.collector().collect()), std::set<std::string>{"Tp0i"});
    }
    m.sysctl["machdep.cpu.brand_string"] = std::string("Intel(R) Core(TM) i5");
    SimRig rig(std::move(m));
    EXPECT_TRUE(rig.collector().collect()->empty());
}

TEST(Collect, LaterCollectionsReadOneExchangePerCandidateAndOnePerFan) {
    SimRig rig(fixtureMachine("Mac14,6"));
    auto fans = rig.collector();
    const SensorMap first = *fans.collect();
    const auto enumerated = rig.client->exchangeCount(platform::SMCCommand::keyAtIndex);
    EXPECT_EQ(enumerated, 0x969u);  // the count "#KEY" gives: every index once

    // Keys the tables name, less the core keys beyond the core counts (8 and 4), which are never read.
    std::int64_t candidates = 0, performanceKeys = 0, efficiencyKeys = 0, fanCount = 0;
    for (const std::string& key : rig.smc.keysList()) {
        if (appleSiliconCommonTable().contains(key)) ++candidates;
        if (appleSiliconSoCTable().contains(key)) ++candidates;
        if (isPerformanceCoreKey(key)) ++performanceKeys;
        if (isEfficiencyCoreKey(key)) ++efficiencyKeys;
        if (key.size() == 4 && key[0] == 'F' && key.substr(2) == "Ac") ++fanCount;
    }
    ASSERT_EQ(performanceKeys, 15);
    candidates -= std::max<std::int64_t>(0, performanceKeys - fans.numberOfPerformanceCores()) +
                  std::max<std::int64_t>(0, efficiencyKeys - fans.numberOfEfficiencyCores());
    const auto before = rig.client->exchangeCount();
    const auto informationBefore = rig.client->exchangeCount(platform::SMCCommand::readKeyInfo);
    const SensorMap second = *fans.collect();
    // Value bytes only: every type and size is known from the first collection, and the fans'
    // limits, which read then, are kept.
    EXPECT_EQ(rig.client->exchangeCount() - before, static_cast<std::uint64_t>(candidates + fanCount));
    EXPECT_EQ(rig.client->exchangeCount(platform::SMCCommand::readKeyInfo), informationBefore);
    EXPECT_EQ(rig.client->exchangeCount(platform::SMCCommand::keyAtIndex), enumerated);
    EXPECT_EQ(second, first);
}

// A fan's minimum and maximum do not change: each is read until it reads once, and kept from then on
// (a later change on the controller is not seen), while the current speed is read every time.
TEST(CollectFans, LimitsAreReadUntilTheyReadOnceAndThenKept) {
    SimRig rig(intelMachine({floatKey("F0Ac", 2000.0f), floatKey("F0Mn", 1200.0f), floatKey("F0Mx", 6000.0f)}));
    auto collector = rig.collector();
    const std::uint32_t maximumKey = *keyCode("F0Mx");
    rig.client->failExchangesWhere([maximumKey](const sim::SimSMCUserClient::Exchange& e) { return e.key == maximumKey; });
    const SensorMap first = *collector.collect();
    EXPECT_EQ(first.at("F0Ac").at("minvalue"), Value(std::int64_t{1200}));
    EXPECT_EQ(first.at("F0Ac").at("maxvalue"), Value(std::int64_t{0}));  // could not be read

    auto reads = recordReads(rig);
    const SensorMap second = *collector.collect();
    EXPECT_EQ(*reads, (std::vector<std::string>{"F0Mx", "F0Ac"}));
    EXPECT_EQ(second.at("F0Ac").at("minvalue"), Value(std::int64_t{1200}));
    EXPECT_EQ(second.at("F0Ac").at("maxvalue"), Value(std::int64_t{6000}));

    reads = recordReads(rig);
    const std::uint64_t before = rig.client->exchangeCount();
    const SensorMap third = *collector.collect();
    EXPECT_EQ(*reads, (std::vector<std::string>{"F0Ac"}));
    EXPECT_EQ(rig.client->exchangeCount() - before, 1u);
    EXPECT_EQ(third, second);
}

}  // namespace
}  // namespace orrery::helper
