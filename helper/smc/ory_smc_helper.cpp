// The collection paths over the SMC. Every read that fails only leaves its sensor out
// (temperatures) or counts as 0 (fan speeds).
#include "helper/smc/ory_smc_helper.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "helper/smc/sensor_entries.h"

namespace orrery {

namespace {

constexpr int kFanCount = 15;  // one hexadecimal digit in the key: 0 to E

std::string fanKey(int index, const char* suffix) {
    char key[8];
    std::snprintf(key, sizeof key, "F%X%s", static_cast<unsigned>(index), suffix);
    return key;
}

std::vector<std::string> keysStartingWith(const std::vector<std::string>& keys, char first) {
    std::vector<std::string> out;
    for (const std::string& key : keys)
        if (!key.empty() && key.front() == first) out.push_back(key);
    return out;
}

struct CoreLimits {
    std::int64_t efficiency;
    std::int64_t performance;
};

SensorMap readNamedTemperatures(SMC& smc, const std::vector<std::string>& tempKeys, const SMCKeyTable& table,
                                std::optional<CoreLimits> limits) {
    std::vector<std::string> candidates;
    for (const std::string& key : tempKeys)
        if (table.contains(key)) candidates.push_back(key);
    // Byte order: digits, then upper-case, then lower-case letters.
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

    std::int64_t efficiencySeen = 0;
    std::int64_t performanceSeen = 0;
    std::vector<std::string> usedTitles;
    SensorMap result;
    for (const std::string& key : candidates) {
        if (limits) {
            const bool efficiency = isEfficiencyCoreKey(key);
            const bool performance = isPerformanceCoreKey(key);
            if (efficiency) ++efficiencySeen;
            if (performance) ++performanceSeen;
            if (efficiency && efficiencySeen > limits->efficiency) continue;
            if (performance && performanceSeen > limits->performance) continue;
        }
        const std::optional<double> value = smc.getValue(key);
        if (!value || !isReportedTemperature(*value)) continue;
        const auto name = table.find(key);
        std::string title = name != table.end() ? name->second : "Unknown";
        if (std::find(usedTitles.begin(), usedTitles.end(), title) != usedTitles.end()) continue;
        usedTitles.push_back(title);
        result.emplace(key, temperatureEntry(std::move(title), *value));
    }
    return result;
}

}  // namespace

SensorMap ORY_SMCHelper::collectWithTable(SMC& smc, SMCKeyTableSource table) {
    smc.open();
    const std::vector<std::string>& keys = smc.keysList();
    SensorMap fans = readFans(smc, keysStartingWith(keys, 'F'));
    SensorMap temps = readTemperatures(smc, keysStartingWith(keys, 'T'), table);
    smc.close();
    return mergedThen(std::move(fans), std::move(temps));
}

SensorMap ORY_SMCHelper::collectAppleSilicon(SMC& smc, std::int64_t efficiencyCores, std::int64_t performanceCores) {
    smc.open();
    const std::vector<std::string>& keys = smc.keysList();
    const std::vector<std::string> tempKeys = keysStartingWith(keys, 'T');
    SensorMap fans = readFans(smc, keysStartingWith(keys, 'F'));
    SensorMap common = readTemperatures(smc, tempKeys, &ORY_SMCProfileKeys::appleSiliconCommonTable);
    SensorMap soc = readSoCTemperatures(smc, tempKeys, efficiencyCores, performanceCores);
    SensorMap temps = mergedThen(std::move(common), std::move(soc));
    smc.close();
    return mergedThen(std::move(fans), std::move(temps));
}

SensorMap ORY_SMCHelper::readFans(SMC& smc, const std::vector<std::string>& fanKeys) {
    SensorMap result;
    for (int i = 0; i < kFanCount; ++i) {
        const std::string current = fanKey(i, "Ac");
        if (std::find(fanKeys.begin(), fanKeys.end(), current) == fanKeys.end()) continue;
        const std::int64_t minimum = fanSpeed(smc.getValue(fanKey(i, "Mn")));
        const std::int64_t maximum = fanSpeed(smc.getValue(fanKey(i, "Mx")));
        const std::int64_t speed = fanSpeed(smc.getValue(current));
        result.emplace(current, fanEntry(fanTitle(i), speed, minimum, maximum));
    }
    return result;
}

std::string ORY_SMCHelper::fanTitle(int index) {
    if (index == 0) return "Left Side";
    if (index == 1) return "Right Side";
    return "Fan " + std::to_string(index);
}

std::int64_t ORY_SMCHelper::fanSpeed(std::optional<double> reading) {
    if (!reading || std::isnan(*reading)) return 0;
    const double rounded = std::round(*reading);  // halves away from zero
    // 2^63 is the first double past the range; -2^63 is its lowest value and converts exactly.
    constexpr double kPastHighest = 9223372036854775808.0;
    if (rounded >= kPastHighest) return std::numeric_limits<std::int64_t>::max();
    if (rounded < -kPastHighest) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(rounded);
}

SensorMap ORY_SMCHelper::readTemperatures(SMC& smc, const std::vector<std::string>& tempKeys,
                                          SMCKeyTableSource table) {
    return readNamedTemperatures(smc, tempKeys, table(), std::nullopt);
}

SensorMap ORY_SMCHelper::readSoCTemperatures(SMC& smc, const std::vector<std::string>& tempKeys,
                                             std::int64_t efficiencyCores, std::int64_t performanceCores) {
    return readNamedTemperatures(smc, tempKeys, ORY_SMCProfileKeys::appleSiliconSoCTable(),
                                 CoreLimits{efficiencyCores, performanceCores});
}

}  // namespace orrery
