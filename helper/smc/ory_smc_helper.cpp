// The collection paths over the SMC. Every read that fails only leaves its sensor out
// (temperatures) or counts as 0 (fan speeds).
#include "helper/smc/ory_smc_helper.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string_view>

#include "helper/smc/sensor_entries.h"

namespace orrery {

namespace {

constexpr int kFanCount = 15;  // one hexadecimal digit in the key: 0 to E

// "F" + the index as one upper-case hexadecimal digit + the two-letter suffix ("F0Ac", "FAMx").
std::string fanKey(int index, const char* suffix) {
    std::string key = "F";
    // The mask keeps the index inside the sixteen digits: 10 gives 'A', and 16 would wrap to '0'.
    key += "0123456789ABCDEF"[index & 0xF];
    key += suffix;
    return key;
}

struct CoreLimits {
    std::int64_t efficiency;
    std::int64_t performance;
};

// A fan exists when its "Ac" key is listed; the "Mn" and "Mx" keys are planned unchecked, and one
// that cannot be read later counts as 0. Fans come out in index order whatever the order of keys.
std::vector<SMCCollectionPlan::Fan> fansOf(const std::vector<std::string>& keys) {
    std::vector<SMCCollectionPlan::Fan> fans;
    for (int i = 0; i < kFanCount; ++i) {
        std::string current = fanKey(i, "Ac");
        if (std::find(keys.begin(), keys.end(), current) == keys.end()) continue;
        fans.push_back({i, ORY_SMCHelper::fanTitle(i), std::move(current), fanKey(i, "Mn"), fanKey(i, "Mx")});
    }
    return fans;
}

// Turns a key list into the ordered candidates of one pass: keep the keys the table names, sort,
// drop duplicates, apply the core limits, then number the titles. The sorted order matters, since
// it decides which cores fit the limits and which key gets the first chance at a shared title.
SMCCollectionPlan::TemperaturePass temperaturePass(const std::vector<std::string>& keys, const SMCKeyTable& table,
                                                   std::optional<CoreLimits> limits) {
    std::vector<std::string> named;
    for (const std::string& key : keys)
        if (table.contains(key)) named.push_back(key);
    // Byte order: digits, then upper-case, then lower-case letters.
    std::sort(named.begin(), named.end());
    // unique() only removes neighbours, so it needs the sort above; a core key listed twice would
    // otherwise count as two cores.
    named.erase(std::unique(named.begin(), named.end()), named.end());

    SMCCollectionPlan::TemperaturePass pass;
    // The views point at titles stored in the table, not at the keys moved away below.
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
            // With a limit of 2, the third efficiency key in sorted order is left out, even if the
            // first two later give no reading.
            if (efficiency && efficiencySeen > limits->efficiency) continue;
            if (performance && performanceSeen > limits->performance) continue;
        }
        const std::string& title = table.find(key)->second;
        // A new title takes the next number and a repeated one keeps its own: titles A, B, A get
        // 0, 1, 0 and titleCount ends at 2.
        const auto [number, added] = titleNumbers.try_emplace(title, pass.titleCount);
        if (added) ++pass.titleCount;
        pass.candidates.push_back({std::move(key), title, number->second});
    }
    return pass;
}

// Reads one pass: a title goes to the first key in the pass that reads above 5.0, even when an
// earlier pass reported that key (whose entry then stays, see fill).
void readPass(SMC& smc, const SMCCollectionPlan& plan, std::uint32_t passIndex, SMCReadings& readings) {
    const SMCCollectionPlan::TemperaturePass& pass = plan.passes[passIndex];
    // One flag per title number, cleared for each pass, so two passes may both report the same
    // title.
    readings.titleTaken.assign(pass.titleCount, false);
    for (std::uint32_t i = 0; i < pass.candidates.size(); ++i) {
        const SMCCollectionPlan::Temperature& candidate = pass.candidates[i];
        const std::optional<double> value = smc.getValue(candidate.key);
        if (!value || !isReportedTemperature(*value)) continue;
        // A key that failed or read too low has not claimed its title: with 0 and then 41 under
        // one title, the second key is reported.
        if (readings.titleTaken[candidate.titleNumber]) continue;
        readings.titleTaken[candidate.titleNumber] = true;
        readings.temperatures.push_back({passIndex, i, *value});
    }
}

// The entry must hold the field: the result of find is dereferenced unchecked.
Value* valueField(EntryMap& entry, const char* field) { return &entry.find(field)->second; }

// The map of `readings` built from nothing, with where each value went.
void build(SMCSensorMap& into, const SMCCollectionPlan& plan, const SMCReadings& readings) {
    into.map.clear();
    into.values.clear();
    for (std::size_t i = 0; i < plan.fans.size(); ++i) {
        const SMCCollectionPlan::Fan& fan = plan.fans[i];
        const SMCReadings::FanSpeeds& speeds = readings.fans[i];
        EntryMap& entry = into.map.emplace(fan.current, fanEntry(fan.title, speeds.current, speeds.minimum,
                                                                 speeds.maximum))
                              .first->second;
        // fill() writes back in this same order: current, minimum, maximum.
        into.values.push_back(valueField(entry, "value"));
        into.values.push_back(valueField(entry, "minvalue"));
        into.values.push_back(valueField(entry, "maxvalue"));
    }
    for (const SMCReadings::Reported& reported : readings.temperatures) {
        const SMCCollectionPlan::Temperature& candidate = plan.passes[reported.pass].candidates[reported.candidate];
        const auto [entry, added] = into.map.try_emplace(candidate.key);
        if (added) entry->second = temperatureEntry(candidate.title, reported.celsius);
        // A key already reported by an earlier pass gets a null slot, which keeps one slot per
        // reported temperature so that fill() stays in step.
        into.values.push_back(added ? valueField(entry->second, "value") : nullptr);
    }
    into.reported = readings.temperatures;
    into.filled = true;
}

}  // namespace

// Each planned fan gets one element even when its reads fail, so readings.fans lines up with
// plan.fans by index; build() relies on that.
void ORY_SMCHelper::read(SMC& smc, const SMCCollectionPlan& plan, SMCReadings& readings) {
    readings.fans.clear();
    readings.temperatures.clear();
    for (const SMCCollectionPlan::Fan& fan : plan.fans) {
        const std::int64_t minimum = fanSpeed(smc.getValue(fan.minimum));
        const std::int64_t maximum = fanSpeed(smc.getValue(fan.maximum));
        const std::int64_t speed = fanSpeed(smc.getValue(fan.current));
        readings.fans.push_back({speed, minimum, maximum});
    }
    for (std::uint32_t pass = 0; pass < plan.passes.size(); ++pass) readPass(smc, plan, pass, readings);
}

// Reuses the map of an earlier call when it can, overwriting values through the stored pointers.
// Keep to one plan for a given `into`, since a change of plan is not checked here.
void ORY_SMCHelper::fill(SMCSensorMap& into, const SMCCollectionPlan& plan, const SMCReadings& readings) {
    // The same plan and the same temperatures reported give the same keys, titles and kinds of
    // value; only the readings differ.
    if (!into.filled || into.reported != readings.temperatures) {
        build(into, plan, readings);
        return;
    }
    // With two fans, slots 0 to 5 are their speeds and slot 6 is the first temperature.
    Value** value = into.values.data();
    for (const SMCReadings::FanSpeeds& speeds : readings.fans) {
        **value++ = Value(speeds.current);
        **value++ = Value(speeds.minimum);
        **value++ = Value(speeds.maximum);
    }
    for (const SMCReadings::Reported& reported : readings.temperatures) {
        if (*value) **value = Value(reported.celsius);
        ++value;
    }
}

SMCCollectionPlan ORY_SMCHelper::planWithTable(const std::vector<std::string>& keys, SMCKeyTableSource table) {
    SMCCollectionPlan plan;
    plan.fans = fansOf(keys);
    plan.passes.push_back(temperaturePass(keys, table(), std::nullopt));
    return plan;
}

// The common table's pass comes first, so a key that both passes report keeps its entry from
// there. Only the SoC pass is limited by the core counts.
SMCCollectionPlan ORY_SMCHelper::planAppleSilicon(const std::vector<std::string>& keys, std::int64_t efficiencyCores,
                                                  std::int64_t performanceCores) {
    SMCCollectionPlan plan;
    plan.fans = fansOf(keys);
    plan.passes.push_back(temperaturePass(keys, ORY_SMCProfileKeys::appleSiliconCommonTable(), std::nullopt));
    plan.passes.push_back(temperaturePass(keys, ORY_SMCProfileKeys::appleSiliconSoCTable(),
                                          CoreLimits{efficiencyCores, performanceCores}));
    return plan;
}

SensorMap ORY_SMCHelper::collect(SMC& smc, const SMCCollectionPlan& plan) {
    SMCReadings readings;
    read(smc, plan, readings);
    SMCSensorMap result;
    fill(result, plan, readings);
    // The map is a member of a local, so returning it without std::move would copy it.
    return std::move(result.map);
}

SensorMap ORY_SMCHelper::collectWithTable(SMC& smc, SMCKeyTableSource table) {
    // The keys are both listed and read between open() and close().
    smc.open();
    SensorMap result = collect(smc, planWithTable(smc.keysList(), table));
    smc.close();
    return result;
}

SensorMap ORY_SMCHelper::collectAppleSilicon(SMC& smc, std::int64_t efficiencyCores, std::int64_t performanceCores) {
    smc.open();
    SensorMap result = collect(smc, planAppleSilicon(smc.keysList(), efficiencyCores, performanceCores));
    smc.close();
    return result;
}

// Only the "Ac" keys in fanKeys select fans: "F0Mn" alone gives an empty map. Unlike the two
// methods above, this neither opens nor closes smc.
SensorMap ORY_SMCHelper::readFans(SMC& smc, const std::vector<std::string>& fanKeys) {
    SMCCollectionPlan plan;
    plan.fans = fansOf(fanKeys);
    return collect(smc, plan);
}

std::string ORY_SMCHelper::fanTitle(int index) {
    if (index == 0) return "Left Side";
    if (index == 1) return "Right Side";
    return "Fan " + std::to_string(index);
}

// 1199.5 gives 1200 and -0.5 gives -1; no reading or NaN gives 0, and an infinity ends at the
// limit of the range on its side.
std::int64_t ORY_SMCHelper::fanSpeed(std::optional<double> reading) {
    if (!reading || std::isnan(*reading)) return 0;
    const double rounded = std::round(*reading);  // halves away from zero
    // 2^63 is the first double past the range; -2^63 is its lowest value and converts exactly.
    constexpr double kPastHighest = 9223372036854775808.0;
    // Both bounds are tested before the cast, as converting a double outside the integer's range
    // is undefined.
    if (rounded >= kPastHighest) return std::numeric_limits<std::int64_t>::max();
    if (rounded < -kPastHighest) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(rounded);
}

SensorMap ORY_SMCHelper::readTemperatures(SMC& smc, const std::vector<std::string>& tempKeys,
                                          SMCKeyTableSource table) {
    SMCCollectionPlan plan;
    plan.passes.push_back(temperaturePass(tempKeys, table(), std::nullopt));
    return collect(smc, plan);
}

// Core keys are counted within tempKeys alone, so a partial list changes which cores fit the
// limits.
SensorMap ORY_SMCHelper::readSoCTemperatures(SMC& smc, const std::vector<std::string>& tempKeys,
                                             std::int64_t efficiencyCores, std::int64_t performanceCores) {
    SMCCollectionPlan plan;
    plan.passes.push_back(temperaturePass(tempKeys, ORY_SMCProfileKeys::appleSiliconSoCTable(),
                                          CoreLimits{efficiencyCores, performanceCores}));
    return collect(smc, plan);
}

}  // namespace orrery
