#include "monitor/core/readings.h"

#include <utility>

#include "tools/client/client_output.h"

namespace orrery::monitor {

namespace {

std::string title(const EntryMap& entry) {
    const auto it = entry.find("title");
    return it != entry.end() && it->second.isString() ? it->second.string() : std::string();
}

// The battery fields of a device and the part each gives.
constexpr std::pair<const char*, const char*> kParts[] = {
    {"batteryLevel", ""}, {"batteryLevelLeft", "left"}, {"batteryLevelRight", "right"}, {"batteryLevelCase", "case"}};

const char* partField(const std::string& part) {
    for (const auto& [field, name] : kParts)
        if (part == name) return field;
    return "";
}

void readFigures(FanRow& row, const EntryMap& entry) {
    row.rpm = client::numericField(entry, "value");
    row.minRpm = client::numericField(entry, "minvalue");
    row.maxRpm = client::numericField(entry, "maxvalue");
}

void readFigures(TemperatureRow& row, const EntryMap& entry) { row.celsius = client::numericField(entry, "value"); }

void readFigures(DeviceRow& row, const EntryMap& entry) {
    for (auto& part : row.parts) part.level = client::numericField(entry, partField(part.part));
    row.charging.reset();
    if (const auto it = entry.find("isCharging"); it != entry.end() && it->second.isBoolean()) row.charging = it->second.boolean();
}

template <typename Row>
void refresh(std::vector<Row>& rows, const platform::ReplyDictionary& reply) {
    for (Row& row : rows)
        if (const auto it = reply.find(row.key); it != reply.end()) readFigures(row, it->second);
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
        rows.push_back({row.key, row.label, std::nullopt, std::nullopt, std::nullopt});
        readFigures(rows.back(), model.at(row.key));
    }
    return rows;
}

std::vector<TemperatureRow> temperatureRows(const platform::ReplyDictionary& model) {
    std::vector<TemperatureRow> rows;
    for (const auto& row : client::sensorRows(model)) {
        if (row.kind != client::SensorRow::Kind::Temperature) continue;
        const EntryMap& entry = model.at(row.key);
        rows.push_back({row.key, row.label, std::nullopt, isDieTemperature(title(entry))});
        readFigures(rows.back(), entry);
    }
    return rows;
}

std::vector<DeviceRow> deviceRows(const platform::ReplyDictionary& bluetooth) {
    std::vector<DeviceRow> rows;
    for (const auto& row : client::deviceRows(bluetooth)) {
        const EntryMap& entry = bluetooth.at(row.key);
        DeviceRow device{row.key, row.name, {}, std::nullopt};
        for (const auto& [field, part] : kParts)
            if (entry.contains(field)) device.parts.push_back({part, std::nullopt});
        readFigures(device, entry);
        rows.push_back(std::move(device));
    }
    return rows;
}

void refreshFigures(Readings& readings, const platform::ReplyDictionary* model, const platform::ReplyDictionary* bluetooth) {
    if (model != nullptr) {
        refresh(readings.fans, *model);
        refresh(readings.temperatures, *model);
    }
    if (bluetooth != nullptr) refresh(readings.devices, *bluetooth);
}

// PopupWindow::openChart recognises a temperature by the "t:" prefix, so the two must change
// together.
std::string temperatureSeries(const std::string& key) { return "t:" + key; }
std::string fanSeries(const std::string& key) { return "f:" + key; }
std::string batterySeries(const std::string& key, const std::string& part) { return "b:" + key + ":" + part; }

}  // namespace orrery::monitor
