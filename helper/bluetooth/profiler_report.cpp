// Nothing here throws past its boundary or recurses on the input's nesting.
#include "helper/bluetooth/profiler_report.h"

#include <limits>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/device_key.h"
#include "common/json_nesting.h"
#include "common/utf8.h"

namespace orrery::helper::ProfilerReport {

namespace {

using Json = nlohmann::ordered_json;  // the record's first key is its first key in the text

constexpr const char* kMain = "device_batteryLevelMain";
constexpr const char* kLevel = "device_batteryLevel";
constexpr const char* kCase = "device_batteryLevelCase";
constexpr const char* kLeft = "device_batteryLevelLeft";
constexpr const char* kRight = "device_batteryLevelRight";
constexpr const char* kAddress = "device_address";

// The entry of one device record, or absent when the record is skipped.
std::optional<std::pair<std::string, EntryMap>> deviceEntry(const Json& record) {
    // An empty record has no first member, so begin() below could not be dereferenced.
    if (record.empty()) return std::nullopt;
    const Json& properties = record.begin().value();
    if (!properties.is_object()) return std::nullopt;
    // One value that is not a string skips the whole record. This check is also what lets text()
    // take a string reference without a type error.
    for (const auto& item : properties.items())
        if (!item.value().is_string()) return std::nullopt;

    // The returned views point into the JSON tree and are valid only while parse keeps its root
    // alive.
    auto text = [&](const char* name) -> std::optional<std::string_view> {
        auto it = properties.find(name);
        if (it == properties.end()) return std::nullopt;
        return std::string_view(it->get_ref<const std::string&>());
    };
    const auto main = text(kMain), level = text(kLevel), caseLevel = text(kCase), left = text(kLeft),
               right = text(kRight), address = text(kAddress);
    if (!main && !level && !caseLevel && !left && !right) return std::nullopt;
    if (!address) return std::nullopt;

    EntryMap entry;
    // No percentage range is applied: "180%" is stored as 180, and earbudBatteryLevels later
    // ignores such an earbud level.
    auto reading = [](std::string_view s) { return Value(static_cast<long long>(integerValue(s))); };
    // Both properties feed the same field, and kLevel wins when both are present.
    if (level) entry.emplace("batteryLevel", reading(*level));
    else if (main) entry.emplace("batteryLevel", reading(*main));
    if (caseLevel) entry.emplace("batteryLevelCase", reading(*caseLevel));
    if (left) entry.emplace("batteryLevelLeft", reading(*left));
    if (right) entry.emplace("batteryLevelRight", reading(*right));
    // The key goes out in replies: made valid for D-Bus here, where it enters (a noncharacter in
    // it would fail every Bluetooth reply).
    return std::make_pair(utf8::forDbus(deviceKey(*address)), std::move(entry));
}

}  // namespace

std::int64_t integerValue(std::string_view text) {
    std::size_t i = 0;
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
    while (i < text.size() && isSpace(text[i])) ++i;
    bool negative = false;
    // Consumes at most one sign, so "-+5" stops at the plus and reads as 0.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    constexpr std::uint64_t kMaxMagnitude = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // The negative side reaches one further: 2^63 against 2^63 - 1.
    const std::uint64_t limit = negative ? kMaxMagnitude + 1 : kMaxMagnitude;
    std::uint64_t magnitude = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const auto digit = static_cast<std::uint64_t>(text[i] - '0');
        // Tests before multiplying, so the product cannot overflow. With magnitude
        // 922337203685477580 and the positive limit, digit 7 fits exactly, while digit 8
        // saturates. Once at the limit, further digits leave it there.
        magnitude = magnitude > (limit - digit) / 10 ? limit : magnitude * 10 + digit;
    }
    if (!negative) return static_cast<std::int64_t>(magnitude);
    // The minimum has no positive counterpart in 64 bits, so it cannot be reached by negating.
    if (magnitude == kMaxMagnitude + 1) return std::numeric_limits<std::int64_t>::min();
    return -static_cast<std::int64_t>(magnitude);
}

DeviceMap parse(std::string_view bytes) {
    // Nesting is measured on the raw text first, so a deeper tree is never built.
    if (!jsonNestingWithin(bytes, kMaxNesting)) return {};
    // With exceptions off, malformed text comes back as a discarded value, tested next.
    const Json root = Json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false);
    if (root.is_discarded() || !root.is_object()) return {};
    const auto report = root.find("SPBluetoothDataType");
    if (report == root.end() || !report->is_array() || report->empty()) return {};
    // Only the first element of the array is read.
    const Json& controller = report->front();
    if (!controller.is_object()) return {};
    const auto connected = controller.find("device_connected");
    if (connected == controller.end() || !connected->is_array()) return {};
    // Checked before any entry is built: one record that is not an object empties the whole
    // result, whereas an unusable object is merely skipped by deviceEntry.
    for (const Json& record : *connected)
        if (!record.is_object()) return {};

    DeviceMap result;
    for (const Json& record : *connected) {
        // When two records share a key, the later one replaces the earlier entry whole; their
        // levels are not merged.
        if (auto entry = deviceEntry(record)) result.insert_or_assign(std::move(entry->first), std::move(entry->second));
    }
    return result;
}

}  // namespace orrery::helper::ProfilerReport
