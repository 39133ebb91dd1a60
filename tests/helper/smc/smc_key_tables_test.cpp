// The sensor key tables: sizes, exact lookups across the tables, the generated SoC groups and the
// core-key lists.
#include "helper/smc/smc_key_tables.h"

#include <gtest/gtest.h>

#include <optional>

namespace orrery::helper::smc_key_tables {
namespace {

// Turns a missing key into std::nullopt, so that one comparison can check both present and absent
// keys. Using find leaves the table unchanged and keeps absence distinct from an empty name.
std::optional<std::string> lookup(const SmcKeyTable& table, std::string_view key) {
    const auto it = table.find(key);
    if (it == table.end()) return std::nullopt;
    return it->second;
}

// The lookups below only sample the tables; these totals catch a row lost or added elsewhere.
TEST(SensorKeyTablesTest, Sizes) {
    EXPECT_EQ(appleSiliconCommonTable().size(), 36u);
    EXPECT_EQ(appleSiliconSoCTable().size(), 111u);
    EXPECT_EQ(intelTable().size(), 147u);
}

// Comparing addresses shows that repeated calls return the same object, not an equal copy. The
// pointers to the tables kept by the tests below rely on that.
TEST(SensorKeyTablesTest, BuiltOnce) {
    EXPECT_EQ(&appleSiliconCommonTable(), &appleSiliconCommonTable());
    EXPECT_EQ(&appleSiliconSoCTable(), &appleSiliconSoCTable());
    EXPECT_EQ(&intelTable(), &intelTable());
}

TEST(SensorKeyTablesTest, Lookups) {
    struct Case {
        const SmcKeyTable* table;
        const char* tableName;
        const char* key;
        // std::nullopt means that the table must not hold the key.
        std::optional<std::string> name;
    };
    const SmcKeyTable* common = &appleSiliconCommonTable();
    const SmcKeyTable* soc = &appleSiliconSoCTable();
    const SmcKeyTable* intel = &intelTable();
    // Matching is exact: a change of case, an extra character or a missing one finds nothing. The
    // same key may differ by table, as "Ts0P" does: "Palm Rest 1" for Intel, "Palm Rest 0" in the
    // common table, absent from the SoC table. Numbers in the SoC groups can't be read off the key
    // or carried from one group to another: "Ts1h" is SOC 17 but "Th1h" is PMGR SOC Die 18. In the
    // Intel memory rows "TM1P" keeps its digit, while "TM0p" counts from one and is DIMM 1.
    const Case cases[] = {
        {intel, "intel", "TC0P", "CPU Proximity"},
        {intel, "intel", "TC0p", "CPU Proximity"},
        {intel, "intel", "tc0p", std::nullopt},
        {intel, "intel", "TC0PX", std::nullopt},
        {intel, "intel", "TC0", std::nullopt},
        {intel, "intel", "", std::nullopt},
        {intel, "intel", "Ts0P", "Palm Rest 1"},
        {common, "common", "Ts0P", "Palm Rest 0"},
        {soc, "soc", "Ts0P", std::nullopt},
        {common, "common", "TH0B", "SSD 1"},
        {intel, "intel", "TH0B", "SSD 2 Proximity"},
        {common, "common", "TH9a", "SSD 10"},
        {common, "common", "TT1D", "Thunderbolt 1"},
        {soc, "soc", "Tp09", "Core Efficiency 1"},
        {soc, "soc", "Tp2j", "Core Performance 24"},
        {soc, "soc", "Tp2b", "Core Performance 22"},
        {soc, "soc", "Tp3F", "Core Performance 27"},
        {soc, "soc", "Tg01", "GPU 1"},
        {soc, "soc", "Tg0P", "GPU 7"},
        {soc, "soc", "Tg2H", "GPU 22"},
        {soc, "soc", "Tm2H", "Memory 22"},
        {soc, "soc", "Tm0b", "Memory 10"},
        {soc, "soc", "Ts01", "SOC 1"},
        {soc, "soc", "Ts0T", "SOC 7"},
        {soc, "soc", "Ts1h", "SOC 17"},
        {soc, "soc", "Ts1l", std::nullopt},
        {soc, "soc", "Th01", "PMGR SOC Die 1"},
        {soc, "soc", "Th0P", "PMGR SOC Die 7"},
        {soc, "soc", "Th1h", "PMGR SOC Die 18"},
        {soc, "soc", "Th1l", std::nullopt},
        {intel, "intel", "TC1C", "CPU Core 1"},
        {intel, "intel", "TC4c", "CPU Core 4"},
        {intel, "intel", "TC9C", "CPU Core 9"},
        {intel, "intel", "TC0C", "CPU Core PECI"},
        {intel, "intel", "TH1P", "Drive Bay 1"},
        {intel, "intel", "TH6P", "Drive Bay 6"},
        {intel, "intel", "TH7P", std::nullopt},
        {intel, "intel", "TM1P", "Memory 1 Proximity"},
        {intel, "intel", "TM8P", "Memory 8 Proximity"},
        {intel, "intel", "TM0P", "Memory Proximity"},
        {intel, "intel", "TM0p", "DIMM 1 Proximity"},
        {intel, "intel", "TM3p", "DIMM 4 Proximity"},
        {intel, "intel", "TM4p", std::nullopt},
        {intel, "intel", "Tp2H", "Power Supply Secondary Heatsink"},
        {intel, "intel", "TV0P", "Vent Proximity"},
    };
    for (const auto& c : cases) {
        // The comparison prints only the two names, so the trace adds which table and key failed.
        SCOPED_TRACE(std::string(c.tableName) + " " + c.key);
        EXPECT_EQ(lookup(*c.table, c.key), c.name);
    }
}

// An SMC key is a four-character code, so a row with a key of any other length could never match
// one.
TEST(SensorKeyTablesTest, EveryKeyHasFourCharacters) {
    for (const SmcKeyTable* table : {&appleSiliconCommonTable(), &appleSiliconSoCTable(), &intelTable()})
        for (const auto& [key, name] : *table) {
            EXPECT_EQ(key.size(), 4u) << key;
            EXPECT_FALSE(name.empty()) << key;
        }
}

// Both predicates are checked on each SoC row in both directions: a core row they miss fails, and
// so does another row they accept.
TEST(SensorKeyTablesTest, CoreKeysAreExactlyTheCoreRowsOfTheSoCTable) {
    int efficiency = 0;
    int performance = 0;
    for (const auto& [key, name] : appleSiliconSoCTable()) {
        // The prefix ends in a space, so only names that go on after the core kind count as core
        // rows.
        const bool isEfficiencyRow = name.starts_with("Core Efficiency ");
        const bool isPerformanceRow = name.starts_with("Core Performance ");
        EXPECT_EQ(isEfficiencyCoreKey(key), isEfficiencyRow) << key;
        EXPECT_EQ(isPerformanceCoreKey(key), isPerformanceRow) << key;
        // A bool adds 1 or 0, so this counts the matching rows.
        efficiency += isEfficiencyRow;
        performance += isPerformanceRow;
        // The numbering skips 23: "Tp2b" is 22 and "Tp2j" is 24.
        EXPECT_NE(name, "Core Performance 23");
    }
    // Without these totals the loop would still pass if a core row vanished from the table and its
    // key from the list together. 26 fits the numbers 1 to 27 without 23.
    EXPECT_EQ(efficiency, 6);
    EXPECT_EQ(performance, 26);
    // Near misses of a core key by case, trailing space or length, then an SoC key that is no core
    // and a key from the Intel table; both predicates must refuse them.
    for (const char* key : {"tp09", "Tp09 ", "Tp0", "", "Tg01", "TC0P"}) {
        EXPECT_FALSE(isEfficiencyCoreKey(key)) << key;
        EXPECT_FALSE(isPerformanceCoreKey(key)) << key;
    }
}

}  // namespace
}  // namespace orrery::helper::smc_key_tables
