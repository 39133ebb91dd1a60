/*
 * Turns the helper's replies into OpenMetrics text in two stages. formatOpenMetrics first walks
 * the sensor and device rows and sorts their values into one Family per metric, then write prints
 * each family in a fixed order. Collecting first matters because one fan or device feeds several
 * families, while the format wants the lines of a family kept together. Values travel as finished
 * text, and a missing one is dropped on the way in.
 */
#include "tools/client/openmetrics.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <vector>

#include "tools/client/client_output.h"

namespace orrery::client {

namespace {

using platform::ReplyDictionary;

// number is already in its printed form, so write copies it unchanged; label values are still raw
// and are escaped only when printed.
struct Sample {
    std::vector<std::pair<const char*, std::string>> labels;
    std::string number;
};

struct Family {
    const char* name;
    const char* unit;  // empty: none
    const char* help;
    std::vector<Sample> samples;
};

// Any number the reply holds, non-finite doubles included: the format has words for them.
std::optional<std::string> sampleNumber(const EntryMap& entry, const char* name) {
    const auto it = entry.find(name);
    if (it == entry.end()) return std::nullopt;
    // Integers are printed directly instead of passing through double, which would round large
    // ones.
    if (it->second.isInteger()) return std::to_string(it->second.integer());
    if (it->second.isDouble()) return metricNumber(it->second.real());
    return std::nullopt;
}

void add(Family& family, std::vector<std::pair<const char*, std::string>> labels, std::optional<std::string> number) {
    // An empty number adds nothing, so callers can pass the result of sampleNumber without testing
    // it.
    if (number) family.samples.push_back({std::move(labels), std::move(*number)});
}

// A family without samples is left out.
void write(std::string& out, const Family& family) {
    if (family.samples.empty()) return;
    out += std::string("# HELP ") + family.name + " " + family.help + "\n";
    out += std::string("# TYPE ") + family.name + " gauge\n";
    // OpenMetrics requires the unit to be the suffix of the family name, as celsius is in
    // orrery_temperature_celsius, so name and unit must change together.
    if (*family.unit != '\0') out += std::string("# UNIT ") + family.name + " " + family.unit + "\n";
    for (const Sample& sample : family.samples) {
        out += family.name;
        if (!sample.labels.empty()) {
            out += '{';
            bool first = true;
            for (const auto& [label, value] : sample.labels) {
                out += first ? "" : ",";
                first = false;
                out += std::string(label) + "=\"" + escapeLabelValue(value) + "\"";
            }
            out += '}';
        }
        out += " " + sample.number + "\n";
    }
}

}  // namespace

// Works in one pass over the input, so a backslash it adds is not escaped again: the three
// characters a"b become the four characters a\"b. Bytes of a multi-byte UTF-8 character never
// equal one of the three escaped characters, so going byte by byte cannot split one.
std::string escapeLabelValue(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (const char c : value) {
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

std::string metricNumber(double value) {
    // std::to_chars would write "nan" and "inf", so the non-finite values are spelled out before
    // it is reached.
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
    // The shortest form of a double takes at most 24 characters, as in -2.2250738585072014e-308,
    // so it fits. to_chars adds no terminating null, hence the string built from two pointers.
    char text[32];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value);
    return error == std::errc() ? std::string(text, end) : "NaN";
}

std::string formatOpenMetrics(const MetricsReplies& replies) {
    Family up{"orrery_up", "", "Whether the Orrery helper answered (1) or not (0).", {}};
    up.samples.push_back({{}, replies.up ? "1" : "0"});
    Family temperatures{"orrery_temperature_celsius", "celsius", "Temperature of a sensor read by the Orrery helper.", {}};
    Family fans{"orrery_fan_speed_rpm", "rpm", "Speed of a fan read by the Orrery helper.", {}};
    Family fanMinimums{"orrery_fan_min_speed_rpm", "rpm", "Lowest speed the fan is set to run at.", {}};
    Family fanMaximums{"orrery_fan_max_speed_rpm", "rpm", "Highest speed the fan can run at.", {}};
    Family levels{"orrery_battery_level_percent", "percent",
                  "Battery level of a Bluetooth device, iPhone or Apple Watch, per part (main, left, right, case).", {}};
    Family charging{"orrery_battery_charging", "", "Whether the device is charging (1) or not (0).", {}};

    if (replies.model != nullptr) {
        for (const SensorRow& row : sensorRows(*replies.model)) {
            // at throws when the key is absent, so row.key must be a key of this same reply.
            const EntryMap& entry = replies.model->at(row.key);
            if (row.kind == SensorRow::Kind::Temperature) {
                // The key label keeps two sensors with equal display labels apart; without it they
                // would form the same series twice.
                add(temperatures, {{"sensor", row.label}, {"key", row.key}}, sampleNumber(entry, "value"));
            } else if (row.kind == SensorRow::Kind::Fan) {
                add(fans, {{"fan", row.label}, {"key", row.key}}, sampleNumber(entry, "value"));
                // Each of the three fan values is looked up separately, so a fan without a minimum
                // still reports its speed.
                add(fanMinimums, {{"fan", row.label}, {"key", row.key}}, sampleNumber(entry, "minvalue"));
                add(fanMaximums, {{"fan", row.label}, {"key", row.key}}, sampleNumber(entry, "maxvalue"));
            }
        }
    }
    if (replies.bluetooth != nullptr) {
        for (const DeviceRow& row : deviceRows(*replies.bluetooth)) {
            const EntryMap& entry = replies.bluetooth->at(row.key);
            const std::string address = deviceAddress(row.key);
            for (const BatteryPart& part : kBatteryParts)
                add(levels, {{"device", row.name}, {"address", address}, {"part", part.name}}, sampleNumber(entry, part.field));
            // Charging is tested here rather than through sampleNumber, which accepts only
            // integers and doubles and would drop a boolean.
            if (const auto it = entry.find(kChargingField); it != entry.end() && it->second.isBoolean())
                add(charging, {{"device", row.name}, {"address", address}}, std::string(it->second.boolean() ? "1" : "0"));
        }
    }

    std::string out;
    for (const Family* family : {&up, &temperatures, &fans, &fanMinimums, &fanMaximums, &levels, &charging}) write(out, *family);
    // The format requires this as the last line; a reader takes text without it as cut short.
    out += "# EOF\n";
    return out;
}

}  // namespace orrery::client
