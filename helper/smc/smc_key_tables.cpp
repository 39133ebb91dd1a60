// The temperature-key tables. Each is built on first use from its fixed list (thread-safe static
// initialisation) and handed out as a const reference from then on.
#include "helper/smc/smc_key_tables.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <utility>

namespace orrery::helper::smc_key_tables {

namespace {

using Row = std::pair<const char*, const char*>;

// Copies each pair of literals into the table, so the rows need to live only for the call. Row
// order has no effect later: temperaturePass takes its order from the sorted controller keys, so
// rows can be grouped by subject.
SmcKeyTable build(std::initializer_list<Row> rows) {
    SmcKeyTable table;
    for (const auto& [key, name] : rows) table.emplace(key, name);
    return table;
}

// Key suffixes of the generated groups of the SoC table, in numbering order.
constexpr std::array<const char*, 22> kSoCSuffixes = {
    "01", "05", "09", "0D", "0H", "0L", "0P", "0T", "0X", "0b", "0f",
    "0j", "17", "1B", "1F", "1J", "1N", "1h", "1l", "1p", "1t", "2H",
};

// Membership here, not the name in the SoC table, makes a key count against the efficiency limit.
// A "Core Efficiency" row whose key is absent from this list would be read on every machine,
// whatever its core count.
constexpr std::array<const char*, 6> kEfficiencyCoreKeys = {"Tp09", "Tp0T", "Tp17", "Tp1h", "Tp2L", "Tp2f"};

// Together with kEfficiencyCoreKeys this covers each "Tp" key of the SoC table exactly once. Keep
// the two lists disjoint: temperaturePass tests both, and a key in both would use up a place in
// each limit.
constexpr std::array<const char*, 26> kPerformanceCoreKeys = {
    "Tp01", "Tp05", "Tp0D", "Tp0H", "Tp0L", "Tp0P", "Tp0X", "Tp0b", "Tp0f", "Tp0j", "Tp1B", "Tp1F", "Tp1J",
    "Tp1N", "Tp1l", "Tp1p", "Tp1t", "Tp2H", "Tp2P", "Tp2T", "Tp2X", "Tp2b", "Tp2j", "Tp37", "Tp3B", "Tp3F",
};

// Adds "<prefix><suffix>" named "<name> <n>" for the first `count` suffixes, skipping `skip`;
// n counts the keys added, from 1.
void addGenerated(SmcKeyTable& table, const char* prefix, const std::string& name, std::size_t count,
                  std::string_view skip = {}) {
    // Separate from the loop index so that a skipped suffix leaves no gap in the numbering.
    // `count` may be at most 22, the length of kSoCSuffixes, since the loop indexes it without a
    // check.
    int n = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // Compares text, not pointers, because `skip` is a string_view. The default `skip` equals
        // no suffix, so all `count` keys are added.
        if (kSoCSuffixes[i] == skip) continue;
        // With "0P" skipped for "Ts", "Ts0L" at index 5 becomes "SOC 6" and "Ts0T" at index 7
        // becomes "SOC 7"; for "Tg", with no skip, "Tg0T" is "GPU 8".
        table.emplace(std::string(prefix) + kSoCSuffixes[i], name + " " + std::to_string(++n));
    }
}

}  // namespace

// Names for the first of the two Apple-silicon passes, which runs without core limits. Some titles
// stand on two keys, and the pass reports only the first in byte order that reads above 5.0: for
// "SSD 1" that is "TH0B" before "TH0a", as upper-case letters sort first.
const SmcKeyTable& appleSiliconCommonTable() {
    static const SmcKeyTable table = build({
        {"TB0T", "Battery Sensor 0"},
        {"TB1T", "Battery Sensor 1"},
        {"TB2T", "Battery Sensor 2"},
        {"TB3T", "Battery Sensor 3"},
        {"TB4T", "Battery Sensor 4"},
        {"TB5T", "Battery Sensor 5"},
        {"TB6T", "Battery Sensor 6"},
        {"TB7T", "Battery Sensor 7"},
        {"Ts0P", "Palm Rest 0"},
        {"Ts1P", "Palm Rest 1"},
        {"Ts2P", "Palm Rest 2"},
        {"Ts3P", "Palm Rest 3"},
        {"TCHP", "Charger Proximity"},
        {"TPSP", "Power Supply Proximity"},
        {"TPSD", "Power Supply"},
        {"TW0P", "Wireless Proximity"},
        {"TH0a", "SSD 1"},
        {"TH1a", "SSD 2"},
        {"TH2a", "SSD 3"},
        {"TH3a", "SSD 4"},
        {"TH4a", "SSD 5"},
        {"TH5a", "SSD 6"},
        {"TH6a", "SSD 7"},
        {"TH7a", "SSD 8"},
        {"TH8a", "SSD 9"},
        {"TH9a", "SSD 10"},
        {"TaLP", "Airflow Left"},
        {"TaRF", "Airflow Right"},
        {"TaMP", "Airflow Middle"},
        {"TH0B", "SSD 1"},
        {"TH1B", "SSD 2"},
        {"TH2B", "SSD 3"},
        {"TH3B", "SSD 4"},
        {"TH4B", "SSD 5"},
        {"TT0D", "Thunderbolt 0"},
        {"TT1D", "Thunderbolt 1"},
    });
    return table;
}

// Names for the second Apple-silicon pass, where the core limits apply. It shares no key with the
// common table, so neither pass hides an entry of the other.
const SmcKeyTable& appleSiliconSoCTable() {
    // The lambda lets the table be filled in several steps before it becomes const. If building it
    // throws, the static stays uninitialised and the next call tries again.
    static const SmcKeyTable table = [] {
        SmcKeyTable t = build({
            {"Tp01", "Core Performance 1"},  {"Tp05", "Core Performance 2"},  {"Tp09", "Core Efficiency 1"},
            {"Tp0D", "Core Performance 3"},  {"Tp0H", "Core Performance 4"},  {"Tp0L", "Core Performance 5"},
            {"Tp0P", "Core Performance 6"},  {"Tp0T", "Core Efficiency 2"},   {"Tp0X", "Core Performance 7"},
            {"Tp0b", "Core Performance 8"},  {"Tp0f", "Core Performance 9"},  {"Tp0j", "Core Performance 10"},
            {"Tp17", "Core Efficiency 3"},   {"Tp1B", "Core Performance 11"}, {"Tp1F", "Core Performance 12"},
            {"Tp1J", "Core Performance 13"}, {"Tp1N", "Core Performance 14"}, {"Tp1h", "Core Efficiency 4"},
            {"Tp1l", "Core Performance 15"}, {"Tp1p", "Core Performance 16"}, {"Tp1t", "Core Performance 17"},
            {"Tp2H", "Core Performance 18"}, {"Tp2L", "Core Efficiency 5"},   {"Tp2P", "Core Performance 19"},
            {"Tp2T", "Core Performance 20"}, {"Tp2X", "Core Performance 21"}, {"Tp2b", "Core Performance 22"},
            {"Tp2f", "Core Efficiency 6"},   {"Tp2j", "Core Performance 24"}, {"Tp37", "Core Performance 25"},
            {"Tp3B", "Core Performance 26"}, {"Tp3F", "Core Performance 27"},
        });
        // The generated prefixes differ from the "Tp" of the rows above, so no generated key can
        // collide with a listed one.
        addGenerated(t, "Tg", "GPU", 22);
        addGenerated(t, "Tm", "Memory", 22);
        // "Ts0P" is "Palm Rest 0" in the common table, so it is left out here; otherwise both
        // passes would read it and the later SOC numbers would move up by one. The 18 suffixes
        // therefore give 17 keys, "SOC 1" to "SOC 17".
        addGenerated(t, "Ts", "SOC", 18, "0P");
        addGenerated(t, "Th", "PMGR SOC Die", 18);
        return t;
    }();
    return table;
}

// Keys are case-sensitive, so many sensors are listed in both spellings under one title, and a
// pass reports at most one of them. "GPU Die" has three keys, tried as "TG0D", "TG0T", "TG1D".
const SmcKeyTable& intelTable() {
    static const SmcKeyTable table = [] {
        SmcKeyTable t = build({
            {"TC0p", "CPU Proximity"},
            {"TC0P", "CPU Proximity"},
            {"TC1p", "CPU VR Proximity"},
            {"TC1P", "CPU VR Proximity"},
            {"TC0H", "CPU Heatsink"},
            {"TC1H", "CPU Heatsink"},
            {"TCAH", "CPU A Heatsink"},
            {"TCBH", "CPU B Heatsink"},
            {"Th0H", "CPU Heat Pipe"},
            {"TCAD", "CPU Package"},
            {"TC0D", "CPU Die"},
            {"TCXc", "CPU PECI Die"},
            {"TCXC", "CPU PECI Die"},
            {"TC0E", "CPU PECI Die"},
            {"TC0F", "CPU PECI Die"},
            {"TC0C", "CPU Core PECI"},
            {"TC0c", "CPU Core PECI"},
            {"TCSc", "CPU System Agent Core"},
            {"TCSC", "CPU System Agent Core"},
            {"TCSA", "CPU System Agent Core"},
            {"TCGc", "Intel GPU"},
            {"TCGC", "Intel GPU"},
            {"TGDD", "AMD GPU"},
            {"TeGG", "PCIe GPU"},
            {"TG0D", "GPU Die"},
            {"TG1D", "GPU Die"},
            {"TG0T", "GPU Die"},
            {"TG0d", "GPU 1 Die"},
            {"TG1d", "GPU 2 Die"},
            {"TG0H", "GPU Heat Pipe"},
            {"TG1H", "GPU 2 Heat Pipe"},
            {"TG0P", "GPU Proximity"},
            {"TG0p", "GPU 1 Proximity"},
            {"TG1p", "GPU 2 Proximity"},
            {"TG0M", "GPU Memory"},
            {"TGVP", "GPU Memory Proximity"},
            {"TA0V", "Ambient Virtual"},
            {"TA0P", "Ambient 1"},
            {"TA0p", "Ambient 1"},
            {"TA1P", "Ambient 2"},
            {"TA1p", "Ambient 2"},
            {"TA2P", "Ambient 3"},
            {"TA2p", "Ambient 3"},
            {"Ta0P", "Air Flow"},
            {"TaLC", "Air Flow Left"},
            {"TaRC", "Air Flow Right"},
            {"TaSP", "DCIn Air Flow Adjusted"},
            {"Tb0p", "Backlight Proximity"},
            {"Tb0P", "Backlight Proximity"},
            {"TB0T", "Battery"},
            {"TB1T", "Battery Sensor 1"},
            {"TB2T", "Battery Sensor 2"},
            {"TB3T", "Battery Ambient"},
            {"Tm0P", "Battery Charge Proximity"},
            {"Tm1P", "Battery Charge Proximity"},
            {"TCHP", "Charger Proximity"},
            {"TH0P", "HDD Proximity"},
            {"TH0O", "HDD Proximity"},
            {"Th0N", "SSD"},
            {"TH1R", "SSD"},
            {"TH0A", "SSD 1 Proximity"},
            {"TH0a", "SSD 1 Proximity"},
            {"TH0B", "SSD 2 Proximity"},
            {"TH0b", "SSD 2 Proximity"},
            {"TH0C", "SSD 3 Proximity"},
            {"TH0c", "SSD 3 Proximity"},
            {"TO0P", "Optical Drive Proximity"},
            {"Tp0C", "Power Supply"},
            {"Tp1C", "Power Supply 2"},
            {"Tp0P", "Power Supply Proximity"},
            {"Tp1P", "Power Supply Proximity"},
            {"Tp3H", "Power Supply Primary Heatsink"},
            {"Tp3h", "Power Supply Primary Heatsink"},
            {"Tp2h", "Power Supply Secondary Heatsink"},
            {"Tp2H", "Power Supply Secondary Heatsink"},
            {"TP0P", "Platform Controller Hub Proximity"},
            {"TPCD", "Platform Controller Hub Die"},
            {"TPCd", "Platform Controller Hub Die"},
            {"TP0D", "Platform Controller Hub Die"},
            {"TN0D", "MCP Die"},
            {"TN1D", "MCP Die"},
            {"TN0P", "MCP Proximity"},
            {"TN0C", "Memory Controller Hub Die"},
            {"TN0H", "Memory Controller Hub Heatsink"},
            {"TM0P", "Memory Proximity"},
            {"TM0S", "DIMM Estimate"},
            {"Tm0p", "Main Logic Board Proximity"},
            {"Tm1p", "Main Logic Board Proximity"},
            {"TL0P", "LCD Proximity"},
            {"TL0p", "LCD Proximity"},
            {"TL1p", "LCD TCON Proximity"},
            {"TW0P", "Airport Proximity"},
            {"TW0p", "Airport Proximity"},
            {"TS2P", "Camera Proximity"},
            {"Ts0P", "Palm Rest 1"},
            {"Ts1P", "Palm Rest 2"},
            {"Ts0S", "Skin Bottom"},
            {"Ts1S", "Skin Top"},
            {"TS0V", "Skin Virtual"},
            {"TS0p", "Skin Right"},
            {"TS2p", "Skin Left"},
            {"Th1H", "Fin Stack Right"},
            {"Th2H", "Fin Stack Left"},
            {"THSP", "Thunderbolt Proximity"},
            {"TI0P", "Thunderbolt 1 Proximity"},
            {"TI0p", "Thunderbolt 1 Proximity"},
            {"TI1P", "Thunderbolt 2 Proximity"},
            {"TI1p", "Thunderbolt 2 Proximity"},
            {"TTLD", "Thunderbolt Die Left"},
            {"TTRD", "Thunderbolt Die Right"},
            {"TV0P", "Vent Proximity"},
        });
        // Numbered series: the digit in the key gives the number in the name.
        for (int i = 1; i <= 9; ++i) {
            // Stops at 9 because a second digit would make a five-character key, which no
            // controller key can match. Core 0 is not part of the series: "TC0C" and "TC0c" are
            // listed above under their own title.
            const std::string name = "CPU Core " + std::to_string(i);
            t.emplace("TC" + std::to_string(i) + "C", name);
            // Shares its title with the upper-case key, so "TC1c" is reported as "CPU Core 1" only
            // when "TC1C" is not listed or does not read above 5.0.
            t.emplace("TC" + std::to_string(i) + "c", name);
        }
        for (int i = 1; i <= 6; ++i) t.emplace("TH" + std::to_string(i) + "P", "Drive Bay " + std::to_string(i));
        for (int i = 1; i <= 8; ++i)
            t.emplace("TM" + std::to_string(i) + "P", "Memory " + std::to_string(i) + " Proximity");
        // Here the name is one ahead of the key: "TM0p" is "DIMM 1 Proximity". The lower-case "p"
        // keeps these keys apart from the series before, where "TM1P" is "Memory 1 Proximity".
        for (int i = 0; i <= 3; ++i)
            t.emplace("TM" + std::to_string(i) + "p", "DIMM " + std::to_string(i + 1) + " Proximity");
        return t;
    }();
    return table;
}

// temperaturePass counts matches in sorted key order: with a limit of 2 and all six keys present,
// "Tp09" and "Tp0T" stay and the four from "Tp17" on are dropped.
bool isEfficiencyCoreKey(std::string_view key) {
    return std::find(kEfficiencyCoreKeys.begin(), kEfficiencyCoreKeys.end(), key) != kEfficiencyCoreKeys.end();
}

// Meaningful only for Apple-silicon keys. "Tp0P" and "Tp2H" match here although intelTable names
// them as power supply sensors, so ask only when core limits are in force, as temperaturePass
// does.
bool isPerformanceCoreKey(std::string_view key) {
    return std::find(kPerformanceCoreKeys.begin(), kPerformanceCoreKeys.end(), key) != kPerformanceCoreKeys.end();
}

}  // namespace orrery::helper::smc_key_tables
