/*
 * Reads a machine file into a checked Machine and holds the one the process currently uses.
 * loadProcessMachine takes the path from the environment, loadMachine reads the text, and
 * parseMachine checks its nesting, parses it and hands each member to its own parser. Those
 * parsers throw a Refusal at the first bad value, which parseMachine turns into an error naming
 * the file and the member. Only a machine that passed every check is installed, by swapping a
 * shared pointer under a mutex, so readers holding the former one are not disturbed.
 */
#include "platform/sim/machine.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>

#include "common/json_nesting.h"
#include "platform/files.h"
#include "platform/memory.h"

namespace orrery::sim {

namespace {

using Json = nlohmann::ordered_json;

// Thrown by the member parsers and caught in parseMachine, so it does not leave this translation
// unit. `member` is the path shown to the user, such as "smc.keys[2].type", and `what` continues
// the sentence after it.
struct Refusal {
    std::string member;
    std::string what;
};

// Two digits make one byte, high half first: "1f" gives 1 * 16 + 15 = 31. An odd length or any
// other character, a space included, voids the whole string; an empty string gives no bytes, which
// is valid.
std::optional<std::vector<std::uint8_t>> parseHex(const std::string& s) {
    if (s.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(s.size() / 2);
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < s.size(); i += 2) {
        const int hi = digit(s[i]);
        const int lo = digit(s[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    return out;
}

// The caller must have checked that `name` exists, since at() throws the library's own exception
// otherwise, and the message would then lack the member's path. The returned reference points into
// `object`.
const Json& member(const Json& object, const char* name, const std::string& path, Json::value_t kind,
                   const char* expected) {
    const Json& m = object.at(name);
    if (m.type() != kind) throw Refusal{path, std::string("must be ") + expected};
    return m;
}

std::string fourCharacters(const Json& item, const char* name, const std::string& path) {
    if (!item.contains(name) || !item.at(name).is_string())
        throw Refusal{path + "." + name, "must be a string"};
    std::string s = item.at(name).get<std::string>();
    // size() counts bytes, so a character outside ASCII takes up more than one of the four.
    if (s.size() != 4) throw Refusal{path + "." + name, "must be four characters"};
    return s;
}

SmcMachine parseSmc(const Json& smc) {
    if (!smc.is_object()) throw Refusal{"smc", "must be an object"};
    SmcMachine out;
    if (smc.contains("keys")) {
        const Json& keys = member(smc, "keys", "smc.keys", Json::value_t::array, "an array");
        out.keys.reserve(keys.size());
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const std::string path = "smc.keys[" + std::to_string(i) + "]";
            const Json& item = keys[i];
            if (!item.is_object()) throw Refusal{path, "must be an object"};
            SmcKey key;
            key.key = fourCharacters(item, "key", path);
            key.type = fourCharacters(item, "type", path);
            if (!item.contains("bytes") || !item.at("bytes").is_string())
                throw Refusal{path + ".bytes", "must be a string of hexadecimal digit pairs"};
            auto bytes = parseHex(item.at("bytes").get<std::string>());
            if (!bytes) throw Refusal{path + ".bytes", "must be a string of hexadecimal digit pairs"};
            if (bytes->size() > 255) throw Refusal{path + ".bytes", "must hold at most 255 bytes"};
            key.bytes = std::move(*bytes);
            out.keys.push_back(std::move(key));
        }
    }
    if (smc.contains("failingKeys")) {
        const Json& failing = member(smc, "failingKeys", "smc.failingKeys", Json::value_t::array, "an array");
        // Unlike the entries of "keys", these names are not held to four characters, nor need they
        // appear among the keys.
        for (std::size_t i = 0; i < failing.size(); ++i) {
            if (!failing[i].is_string())
                throw Refusal{"smc.failingKeys[" + std::to_string(i) + "]", "must be a string"};
            out.failingKeys.insert(failing[i].get<std::string>());
        }
    }
    return out;
}

std::map<std::string, SysctlValue> parseSysctl(const Json& sysctl) {
    if (!sysctl.is_object()) throw Refusal{"sysctl", "must be an object"};
    std::map<std::string, SysctlValue> out;
    for (const auto& [name, value] : sysctl.items()) {
        if (value.is_string()) out.emplace(name, value.get<std::string>());
        else if (value.is_number_integer()) out.emplace(name, value.get<std::int64_t>());
        else throw Refusal{"sysctl." + name, "must be a string or an integer"};
    }
    return out;
}

// The service's "LocationID" as the event system hands it to the reader: a whole number as it is, a
// fractional one cut toward zero as an integer reading of the number would; anything that is not a
// number (a string, a boolean, null) is no location identifier.
std::optional<std::int64_t> hidLocationID(const Json& id, const std::string& path) {
    // Must come before the signed test, which is also true for unsigned values. The parser stores
    // non-negative whole numbers as unsigned, so 9223372036854775808, one past the signed maximum,
    // is refused here instead of turning negative in the cast.
    if (id.is_number_unsigned()) {
        if (id.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            throw Refusal{path, "must fit in 64 bits"};
        return static_cast<std::int64_t>(id.get<std::uint64_t>());
    }
    if (id.is_number_integer()) return id.get<std::int64_t>();
    if (id.is_number_float()) {
        // Cuts -2.7 to -2. The bounds below lie just inside the signed 64-bit range (about
        // 9.22e18), because casting a double outside that range is undefined behaviour.
        const double value = std::trunc(id.get<double>());
        if (!(value >= -9.2e18 && value <= 9.2e18)) throw Refusal{path, "must fit in 64 bits"};
        return static_cast<std::int64_t>(value);
    }
    return std::nullopt;
}

std::vector<HidService> parseHid(const Json& hid) {
    if (!hid.is_array()) throw Refusal{"hid", "must be an array"};
    std::vector<HidService> out;
    for (std::size_t i = 0; i < hid.size(); ++i) {
        const std::string path = "hid[" + std::to_string(i) + "]";
        const Json& item = hid[i];
        if (!item.is_object()) throw Refusal{path, "must be an object"};
        HidService service;
        if (item.contains("locationID")) service.locationID = hidLocationID(item.at("locationID"), path + ".locationID");
        // A temperature that is not a number leaves the field at its default instead of refusing
        // the file.
        if (item.contains("temperature") && item.at("temperature").is_number())
            service.temperature = item.at("temperature").get<double>();
        out.push_back(service);
    }
    return out;
}

// Checks the shape only: the devices are kept as JSON, so what is tested here is all that
// parseMachine guarantees about them. The contents of "values" and "registry" are not looked at.
void checkMobileDevices(const Json& devices) {
    if (!devices.is_array()) throw Refusal{"mobileDevices", "must be an array"};
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const std::string path = "mobileDevices[" + std::to_string(i) + "]";
        const Json& d = devices[i];
        if (d.is_null()) continue;  // a null entry of the device list
        if (!d.is_object()) throw Refusal{path, "must be an object or null"};
        if (d.contains("values") && !d.at("values").is_object())
            throw Refusal{path + ".values", "must be an object"};
        if (d.contains("companionProxy")) {
            const Json& proxy = d.at("companionProxy");
            if (!proxy.is_object()) throw Refusal{path + ".companionProxy", "must be an object"};
            if (proxy.contains("registry") && !proxy.at("registry").is_object())
                throw Refusal{path + ".companionProxy.registry", "must be an object"};
        }
    }
}

// Guards the pointer, not the machine behind it: that one is const, so it can be read without the
// lock.
std::mutex gMachineMutex;
// Starts as a default machine, so currentMachine() has something to return before any file is
// loaded.
std::shared_ptr<const Machine> gMachine = std::make_shared<const Machine>();

}  // namespace

Expected<Machine> parseMachine(std::string_view text, const std::filesystem::path& path) {
    const std::string where = "machine file " + path.string();
    // Checked on the raw text, before a document exists, because code that walks a document
    // recursively, as dump() does, uses stack for each level.
    if (!jsonNestingWithin(text, kMachineFileMaxNesting))
        return unexpected(where + ": nested deeper than " + std::to_string(kMachineFileMaxNesting) + " levels");
    Json root;
    try {
        root = Json::parse(text.begin(), text.end());
    } catch (const Json::exception& e) {  // a syntax error, or a number out of range
        return unexpected(where + ": not valid JSON: " + e.what());
    }
    if (!root.is_object()) return unexpected(where + ": the top level must be an object");
    Machine machine;
    machine.path = path;
    try {
        if (root.contains("sysctl")) machine.sysctl = parseSysctl(root.at("sysctl"));
        if (root.contains("smc")) machine.smc = parseSmc(root.at("smc"));
        if (root.contains("hid")) machine.hid = parseHid(root.at("hid"));
        // Any JSON value is accepted and stored as compact text; members keep the file's order,
        // but its spacing is lost.
        if (root.contains("bluetoothReport")) machine.bluetoothReport = root.at("bluetoothReport").dump();
        if (root.contains("mobileDevices")) {
            checkMobileDevices(root.at("mobileDevices"));
            machine.mobileDevices = root.at("mobileDevices");
        }
        // This parser returns its refusal instead of throwing it, so the message is given the same
        // form here.
        auto manager = parseManagerMachine(root);
        if (!manager) return unexpected(where + ": member " + manager.error());
        machine.manager = std::move(*manager);
    } catch (const Refusal& r) {
        return unexpected(where + ": member " + r.member + " " + r.what);
    } catch (const Json::exception& e) {
        return unexpected(where + ": " + e.what());
    }
    return machine;
}

Expected<Machine> loadMachine(const std::filesystem::path& path) {
    // Declared outside the block so that the result survives while the text is destroyed before
    // releaseMemoryAfter runs.
    std::optional<Expected<Machine>> parsed;
    std::size_t bytes = 0;
    {
        const auto text = platform::readFile(path, kMachineFileMaxBytes);
        if (!text) return unexpected("machine file " + path.string() + ": cannot be read (missing, not a file, or over " +
                                     std::to_string(kMachineFileMaxBytes >> 20) + " MB)");
        bytes = text->size();
        parsed = parseMachine(*text, path);
    }
    // The text and the parser's document are gone: a large file leaves nothing resident.
    platform::releaseMemoryAfter(bytes);
    return std::move(*parsed);
}

// The caller shares ownership, so its machine outlives a reload. Two calls may return different
// machines: take it once where several answers must agree.
std::shared_ptr<const Machine> currentMachine() {
    std::lock_guard lock(gMachineMutex);
    return gMachine;
}

void setCurrentMachine(Machine machine) {
    auto next = std::make_shared<const Machine>(std::move(machine));
    // Declared outside the locked block so that the old machine, which may be large, is freed
    // after the mutex is released; the new one is likewise built before locking.
    std::shared_ptr<const Machine> previous;
    {
        std::lock_guard lock(gMachineMutex);
        previous = std::exchange(gMachine, std::move(next));
    }
    // Freed here unless a simulated service still holds it.
}

Expected<void> loadProcessMachine() {
    const char* path = std::getenv("ORRERY_SIM_MACHINE");
    if (path == nullptr || path[0] == '\0')
        return unexpected("ORRERY_SIM_MACHINE is not set: it must name the simulated machine file");
    // A failure from here on returns before setCurrentMachine, so a reload of a broken file leaves
    // the former machine in use.
    auto loaded = loadMachine(path);
    if (!loaded) return unexpected(loaded.error());
    setCurrentMachine(std::move(*loaded));
    return {};
}

}  // namespace orrery::sim
