// What orrery-client prints and how its command line reads: pure functions over a reply, so the
// table's layout and the options are tested without a bus.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/ipc.h"

namespace orrery::client {

enum class Request { Model, Bluetooth };
enum class Format { Json, Table, OpenMetrics };

struct Options {
    bool help = false;
    bool version = false;
    Request request = Request::Model;
    // Explicit --json or --table; otherwise JSON, or the table under --watch.
    std::optional<Format> format;
    // Seconds between two redraws under --watch.
    std::optional<double> watchSeconds;
    // `all` (--openmetrics only): both replies, `request` unused.
    bool allRequests = false;
    // `doctor`: the helper's data sources instead of a reply.
    bool doctor = false;
    // --output FILE (--openmetrics only): the text replaces FILE instead of going to standard output.
    std::optional<std::string> outputFile;

    [[nodiscard]] Format effectiveFormat() const {
        return format.value_or(watchSeconds ? Format::Table : Format::Json);
    }
};

inline constexpr double kDefaultWatchSeconds = 2.0;
inline constexpr double kMinimumWatchSeconds = 0.1;

// The options of argv[1..], or the reason they are wrong (exit status 2).
std::variant<Options, std::string> parseArguments(const std::vector<std::string_view>& arguments);

std::string usageText();

// The rows of the tables in their order, for any program that lists a reply to people: the entry's
// key and the label the table gives it.
struct SensorRow {
    enum class Kind { Fan, Temperature, Other };
    Kind kind = Kind::Other;
    std::string key;
    // The title; "Unknown (<key>)" for a sensor titled "Unknown"; the key when there is no title
    // (and always for Other).
    std::string label;
};
// Fans, then temperatures, then entries of another shape; the reply's key order within each.
std::vector<SensorRow> sensorRows(const platform::ReplyDictionary& reply);

struct DeviceRow {
    std::string key;
    // The entry's name; without one, its address (AA:BB:…) or, for another key, the key.
    std::string name;
};
// Sorted by name (byte order), devices of equal names in the reply's order.
std::vector<DeviceRow> deviceRows(const platform::ReplyDictionary& reply);

// aa-bb-cc-dd-ee-ff (a device key) as AA:BB:CC:DD:EE:FF; any other key as it is.
std::string deviceAddress(const std::string& key);

// The battery levels a device entry may hold, in the order they are listed, with the name of each
// part ("main" for a device with a single battery).
struct BatteryPart {
    const char* field;
    const char* name;
};
inline constexpr const char* kMainBatteryPart = "main";
inline constexpr BatteryPart kBatteryParts[] = {
    {"batteryLevel", kMainBatteryPart},
    {"batteryLevelLeft", "left"},
    {"batteryLevelRight", "right"},
    {"batteryLevelCase", "case"},
};
inline constexpr const char* kChargingField = "isCharging";

// A field's number: an integer, or a finite double; absent otherwise.
std::optional<double> numericField(const EntryMap& entry, const std::string& name);

// The reply as JSON, kinds kept: an integer prints without a decimal point, a double always with
// one; keys in the reply's order.
std::string formatJson(const platform::ReplyDictionary& reply);

// What the helper's data sources (getSources) say is missing for sensors: for each sensor source
// (smc, hid) listed as not found, its fix, or "<source> not found (<detail>)" without one; joined by
// "; ". Empty when no sensor source is listed as missing.
std::string missingSensorSources(const platform::ReplyDictionary& sources);

// For people, like `sensors`: fans, then temperatures, then any entry of another shape, one aligned
// line each. An empty reply reads "No sensors." or, given the helper's data sources (getSources)
// and one of the sensor sources (smc, hid) missing there, "No sensors: " and what is missing.
std::string formatSensorTable(const platform::ReplyDictionary& reply, const platform::ReplyDictionary* sources = nullptr);

// The helper's data sources (getSources) for people, one line per source in name order:
// "smc:  found: <detail>", or "hid:  not found (<detail>): <fix>".
std::string formatSources(const platform::ReplyDictionary& sources);

// One aligned line per device, by name where the entry has one, else by address; its levels and
// whether it charges.
std::string formatBluetoothTable(const platform::ReplyDictionary& reply);

}  // namespace orrery::client
