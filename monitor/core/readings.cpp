/*
 * Turns the helper's two raw replies into rows for display. The client library picks the rows,
 * their order and their labels; each key is then looked up again in the same reply to read its
 * figures, so rows and reply must belong together. The series names built at the end tie a row to
 * its history.
 */
#include "monitor/core/readings.h"

#include "tools/client/client_output.h"

namespace orrery::monitor {

namespace {

std::string title(const EntryMap& entry) {
    const auto it = entry.find("title");
    return it != entry.end() && it->second.isString() ? it->second.string() : std::string();
}

}  // namespace

bool isDieTemperature(const std::string& t) {
    // Matching is case-sensitive and " Die" needs its space unless it opens the title: "GPU Die"
    // counts, "BigDie" does not.
    return t.starts_with("Core Performance") || t.starts_with("Core Efficiency") || t.starts_with("CPU Core") ||
           t.starts_with("SOC") || t.find(" Die") != std::string::npos || t.starts_with("Die");
}

std::vector<FanRow> fanRows(const platform::ReplyDictionary& model) {
    std::vector<FanRow> rows;
    for (const auto& row : client::sensorRows(model)) {
        if (row.kind != client::SensorRow::Kind::Fan) continue;
        const EntryMap& entry = model.at(row.key);
        rows.push_back({row.key, row.label, client::numericField(entry, "value"), client::numericField(entry, "minvalue"),
                        client::numericField(entry, "maxvalue")});
    }
    return rows;
}

std::vector<TemperatureRow> temperatureRows(const platform::ReplyDictionary& model) {
    std::vector<TemperatureRow> rows;
    for (const auto& row : client::sensorRows(model)) {
        if (row.kind != client::SensorRow::Kind::Temperature) continue;
        const EntryMap& entry = model.at(row.key);
        rows.push_back({row.key, row.label, client::numericField(entry, "value"), isDieTemperature(title(entry))});
    }
    return rows;
}

std::vector<DeviceRow> deviceRows(const platform::ReplyDictionary& bluetooth) {
    std::vector<DeviceRow> rows;
    for (const auto& row : client::deviceRows(bluetooth)) {
        const EntryMap& entry = bluetooth.at(row.key);
        DeviceRow device{row.key, row.name, {}, std::nullopt};
        // A battery gets a part whenever its field exists, even if the value is unreadable. With
        // batteryLevelLeft 80 and batteryLevelCase 50 alone, the parts are left 80, then case 50.
        for (const auto& [field, part] : {std::pair{"batteryLevel", ""}, std::pair{"batteryLevelLeft", "left"},
                                          std::pair{"batteryLevelRight", "right"}, std::pair{"batteryLevelCase", "case"}})
            if (entry.contains(field)) device.parts.push_back({part, client::numericField(entry, field)});
        // A missing or non-boolean flag leaves charging unset, which stays distinct from false.
        if (const auto it = entry.find("isCharging"); it != entry.end() && it->second.isBoolean())
            device.charging = it->second.boolean();
        rows.push_back(std::move(device));
    }
    return rows;
}

// PopupWindow::openChart recognises a temperature by the "t:" prefix, so the two must change
// together.
std::string temperatureSeries(const std::string& key) { return "t:" + key; }
std::string fanSeries(const std::string& key) { return "f:" + key; }
std::string batterySeries(const std::string& key, const std::string& part) { return "b:" + key + ":" + part; }

}  // namespace orrery::monitor
