/*
 * Size and nesting are checked on the raw bytes, then the parsed tree is copied member by member
 * into a DeviceMap. An empty result has two meanings here: from toValue it drops one field, from
 * parseWatchFile it rejects the whole file.
 */
#include "helper/bluetooth/watch_file_parse.h"

#include <nlohmann/json.hpp>

#include <limits>

#include "common/json_nesting.h"
#include "common/utf8.h"

namespace orrery::helper {

namespace {
// The same JSON type as the profiler's output parser: one parser in the program, not two.
using Json = nlohmann::ordered_json;

std::optional<Value> toValue(const Json& j) {
    switch (j.type()) {
    // Names go out in replies: made valid for D-Bus here, where they enter.
    case Json::value_t::string: return Value(utf8::forDbus(j.get_ref<const std::string&>()));
    case Json::value_t::boolean: return Value(j.get<bool>());
    case Json::value_t::number_integer: return Value(static_cast<long long>(j.get<std::int64_t>()));
    // The library gives non-negative integers this type, so a level of 85 comes through here and
    // only negative ones through the case above. 9223372036854775807 still fits the signed value;
    // one more is left out.
    case Json::value_t::number_unsigned: {
        const auto u = j.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return Value(static_cast<long long>(u));
    }
    case Json::value_t::number_float: return Value(j.get<double>());
    default: return std::nullopt;
    }
}
}  // namespace

std::optional<DeviceMap> parseWatchFile(std::string_view bytes) {
    if (bytes.size() > kWatchFileMaxBytes || !jsonNestingWithin(bytes, kWatchFileMaxNesting)) return std::nullopt;
    // The last argument turns exceptions off: malformed text comes back as a discarded value,
    // tested next.
    const Json root = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (root.is_discarded() || !root.is_object()) return std::nullopt;
    DeviceMap devices;
    for (const auto& [key, entry] : root.items()) {
        if (!entry.is_object()) return std::nullopt;
        EntryMap fields;
        for (const auto& [field, value] : entry.items())
            if (auto v = toValue(value)) fields.emplace(utf8::forDbus(field), std::move(*v));
        // If two keys become equal once made valid, emplace keeps the first.
        devices.emplace(utf8::forDbus(key), std::move(fields));
    }
    return devices;
}

}  // namespace orrery::helper
