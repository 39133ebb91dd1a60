// The collection paths over the SMC. Every read that fails only leaves its sensor out
// (temperatures) or counts as 0 (fan speeds).
#include "helper/smc/smc_collection.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string_view>

#include "common/numeric.h"
#include "helper/smc/sensor_entries.h"

namespace orrery::helper::smc_collection {

using smc_key_tables::isEfficiencyCoreKey;
using smc_key_tables::isPerformanceCoreKey;

namespace {

constexpr int kFanCount = 15;  // one hexadecimal digit in the key: 0 to E

// "F" + the index as one upper-case hexadecimal digit + the two-letter suffix ("F0Ac", "FAMx").
std::string fanKey(int index, const char* suffix) {
    std::string key = "F";
    key += "0123456789ABCDEF"[index & 0xF];
    key += suffix;
    return key;
}

struct CoreLimits {
    std::int64_t efficiency;
    std::int64_t performance;
};

std::vector<Plan::Fan> fansOf(const std::vector<std::string>& keys) {
    std::vector<Plan::Fan> fans;
    for (int i = 0; i < kFanCount; ++i) {
        std::string current = fanKey(i, "Ac");
        if (std::find(keys.begin(), keys.end(), current) == keys.end()) continue;
        fans.push_back({i, fanTitle(i), std::move(current), fanKey(i, "Mn"), fanKey(i, "Mx")});
    }
    return fans;
}

Plan::TemperaturePass temperaturePass(const std::vector<std::string>& keys, const SmcKeyTable& table,
                                      std::optional<CoreLimits> limits) {
    std::vector<std::string> named;
    for (const std::string& key : keys)
        if (table.contains(key)) named.push_back(key);
    // Byte order: digits, then upper-case, then lower-case letters.
    std::sort(named.begin(), named.end());
    named.erase(std::unique(named.begin(), named.end()), named.end());

    Plan::TemperaturePass pass;
    std::map<std::string_view, std::uint32_t> titleNumbers;
    std::int64_t efficiencySeen = 0;
    std::int64_t performanceSeen = 0;
    for (std::string& key : named) {
        if (limits) {
            // A core key counts when it is met, whether or not it is read.
            const bool efficiency = isEfficiencyCoreKey(key);
            const bool performance = isPerformanceCoreKey(key);
            if (efficiency) ++efficiencySeen;
            if (performance) ++performanceSeen;
            if (efficiency && efficiencySeen > limits->efficiency) continue;
            if (performance && performanceSeen > limits->performance) continue;
        }
        const std::string& title = table.find(key)->second;
        const auto [number, added] = titleNumbers.try_emplace(title, pass.titleCount);
        if (added) ++pass.titleCount;
        pass.candidates.push_back({std::move(key), title, number->second});
    }
    return pass;
}

// Reads one pass: a title goes to the first key in the pass that reads above 5.0, even when an
// earlier pass reported that key (whose entry then stays, see fill).
void readPass(Smc& smc, const Plan& plan, std::uint32_t passIndex, Readings& readings) {
    const Plan::TemperaturePass& pass = plan.passes[passIndex];
    readings.titleTaken.assign(pass.titleCount, false);
    for (std::uint32_t i = 0; i < pass.candidates.size(); ++i) {
        const Plan::Temperature& candidate = pass.candidates[i];
        const std::optional<double> value = smc.getValue(candidate.key);
        if (!value || !isReportedTemperature(*value)) continue;
        if (readings.titleTaken[candidate.titleNumber]) continue;
        readings.titleTaken[candidate.titleNumber] = true;
        readings.temperatures.push_back({passIndex, i, *value});
    }
}

// A fan reading as whole revolutions per minute; one that cannot be read counts as 0.
std::int64_t fanSpeed(std::optional<double> reading) { return reading ? saturatingInt64(*reading) : 0; }

// A fan limit: the one kept, else a read of `key`, kept when it reads.
std::int64_t fanLimit(Smc& smc, const std::string& key, std::optional<std::int64_t>& kept) {
    if (!kept) {
        const std::optional<double> reading = smc.getValue(key);
        if (!reading) return 0;
        kept = saturatingInt64(*reading);
    }
    return *kept;
}

Value* valueField(EntryMap& entry, const char* field) { return &entry.find(field)->second; }

// The map of `readings` built from nothing, with where each value went.
void build(RewritableMap& into, const Plan& plan, const Readings& readings) {
    into.map.clear();
    into.values.clear();
    for (std::size_t i = 0; i < plan.fans.size(); ++i) {
        const Plan::Fan& fan = plan.fans[i];
        const Readings::FanSpeeds& speeds = readings.fans[i];
        EntryMap& entry = into.map.emplace(fan.current, fanEntry(fan.title, speeds.current, speeds.minimum,
                                                                 speeds.maximum))
                              .first->second;
        into.values.push_back(valueField(entry, "value"));
        into.values.push_back(valueField(entry, "minvalue"));
        into.values.push_back(valueField(entry, "maxvalue"));
    }
    for (const Readings::Reported& reported : readings.temperatures) {
        const Plan::Temperature& candidate = plan.passes[reported.pass].candidates[reported.candidate];
        const auto [entry, added] = into.map.try_emplace(candidate.key);
        if (added) entry->second = temperatureEntry(candidate.title, reported.celsius);
        into.values.push_back(added ? valueField(entry->second, "value") : nullptr);
    }
    into.reported = readings.temperatures;
    into.filled = true;
}

}  // namespace

void read(Smc& smc, const Plan& plan, Readings& readings) {
    readings.fans.clear();
    readings.temperatures.clear();
    // A collector keeps its plan, so limits of as many fans are this plan's.
    if (readings.fanLimits.size() != plan.fans.size()) readings.fanLimits.assign(plan.fans.size(), {});
    for (std::size_t i = 0; i < plan.fans.size(); ++i) {
        const Plan::Fan& fan = plan.fans[i];
        Readings::FanLimits& limits = readings.fanLimits[i];
        const std::int64_t minimum = fanLimit(smc, fan.minimum, limits.minimum);
        const std::int64_t maximum = fanLimit(smc, fan.maximum, limits.maximum);
        const std::int64_t speed = fanSpeed(smc.getValue(fan.current));
        readings.fans.push_back({speed, minimum, maximum});
    }
    for (std::uint32_t pass = 0; pass < plan.passes.size(); ++pass) readPass(smc, plan, pass, readings);
}

void fill(RewritableMap& into, const Plan& plan, const Readings& readings) {
    // The same plan and the same temperatures reported give the same keys, titles and kinds of
    // value; only the readings differ.
    if (!into.filled || into.reported != readings.temperatures) {
        build(into, plan, readings);
        return;
    }
    Value** value = into.values.data();
    for (const Readings::FanSpeeds& speeds : readings.fans) {
        **value++ = Value(speeds.current);
        **value++ = Value(speeds.minimum);
        **value++ = Value(speeds.maximum);
    }
    for (const Readings::Reported& reported : readings.temperatures) {
        if (*value) **value = Value(reported.celsius);
        ++value;
    }
}

Plan planWithTable(const std::vector<std::string>& keys, const SmcKeyTable& table) {
    Plan plan;
    plan.fans = fansOf(keys);
    plan.passes.push_back(temperaturePass(keys, table, std::nullopt));
    return plan;
}

Plan planAppleSilicon(const std::vector<std::string>& keys, std::int64_t efficiencyCores,
                      std::int64_t performanceCores) {
    Plan plan;
    plan.fans = fansOf(keys);
    plan.passes.push_back(temperaturePass(keys, smc_key_tables::appleSiliconCommonTable(), std::nullopt));
    plan.passes.push_back(temperaturePass(keys, smc_key_tables::appleSiliconSoCTable(),
                                          CoreLimits{efficiencyCores, performanceCores}));
    return plan;
}

std::string fanTitle(int index) {
    if (index == 0) return "Left Side";
    if (index == 1) return "Right Side";
    return "Fan " + std::to_string(index);
}

}  // namespace orrery::helper::smc_collection
