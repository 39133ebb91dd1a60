// What the monitor shows of the helper's two replies: rows in the client's table order, each value
// a finite number or absent. Entries of odd shapes (a value of the wrong kind, NaN, infinity) give
// a row whose figure is absent; nothing in a reply is taken as markup, so a name is plain text
// wherever it is drawn.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/ipc.h"

namespace orrery::monitor {

struct TemperatureRow {
    std::string key;
    std::string label;
    std::optional<double> celsius;
    // A CPU core or SoC die sensor (the tray's default figure).
    bool die = false;
};

struct FanRow {
    std::string key;
    std::string label;
    std::optional<double> rpm, minRpm, maxRpm;
};

// One battery of a device: the whole device ("" part) or one of "left", "right", "case".
struct BatteryPart {
    std::string part;
    std::optional<double> level;
};

struct DeviceRow {
    std::string key;
    std::string name;
    std::vector<BatteryPart> parts;
    std::optional<bool> charging;
};

struct Readings {
    std::vector<FanRow> fans;
    std::vector<TemperatureRow> temperatures;
    std::vector<DeviceRow> devices;
};

std::vector<FanRow> fanRows(const platform::ReplyDictionary& model);
std::vector<TemperatureRow> temperatureRows(const platform::ReplyDictionary& model);
std::vector<DeviceRow> deviceRows(const platform::ReplyDictionary& bluetooth);

// The figures of rows made from replies that have changed since only in numbers and booleans
// (platform::ReplyChange::Values): read again, each row from its entry. Null: that reply is not read.
void refreshFigures(Readings& readings, const platform::ReplyDictionary* model, const platform::ReplyDictionary* bluetooth);

// Whether a temperature titled `title` is a CPU core or SoC die sensor, by the helper's titles.
bool isDieTemperature(const std::string& title);

// History series names: "t:<key>" temperature, "f:<key>" fan, "b:<key>:<part>" battery part.
std::string temperatureSeries(const std::string& key);
std::string fanSeries(const std::string& key);
std::string batterySeries(const std::string& key, const std::string& part);

}  // namespace orrery::monitor
