// Access to the system management controller: reading the value of a four-character key, decoding
// it by its data type, and listing the controller's keys.
//
// Failures are silent. A key that cannot be read, a reply of an unknown type or of the wrong size,
// and a negative signed reading all give an absent value; an exchange that fails during the key
// enumeration loses only that index; readKey alone says why a read failed (platform::SMCResult).
// Keys and data types are byte strings of four characters, one byte per character (U+0000 to
// U+00FF), so any code the controller reports turns into a string and back without change.
//
// A key's data type and size never change, so getValue keeps them from a key's first read whose
// key information came back, and later reads of that key make only the value-bytes exchange.
//
// Not thread-safe: one collection at a time uses an instance, on the helper's main thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/smc_client.h"

namespace orrery::helper {

using platform::SMCParamBlock;
using platform::SMCResult;

// The integer code of a four-character key or type: the first character in the most significant
// byte. Absent unless `key` is exactly four bytes long.
[[nodiscard]] std::optional<std::uint32_t> keyCode(std::string_view key);
// The four characters of a code, most significant byte first; nothing is trimmed.
[[nodiscard]] std::string keyString(std::uint32_t code);

// The record of one read.
struct SmcValue {
    std::string key;                       // the four-character key read
    std::uint32_t dataSize = 0;            // number of value bytes as the controller reports it
    std::string dataType;                  // four-character data type, empty before the read
    std::array<std::uint8_t, 32> bytes{};  // the first min(dataSize, 32) are the value

    // The value as a number according to `dataType`; absent for a size of 0, an unknown type, a
    // size the type does not allow, or a negative signed fixed-point reading.
    [[nodiscard]] std::optional<double> decodedValue() const;
};

class Smc {
public:
    // An instance talking to the controller through `client` (tests pass a simulated controller).
    explicit Smc(std::unique_ptr<platform::SMCUserClient> client);
    ~Smc();
    Smc(const Smc&) = delete;
    Smc& operator=(const Smc&) = delete;

    // Opens the connection. On failure the connection stays as it was.
    void open();
    // Closes the connection if one is open.
    void close();
    // Reads and decodes `key`; absent on any failure. Two exchanges, key information then value
    // bytes, until the key information of `key` has once come back; one (value bytes) from then on.
    [[nodiscard]] std::optional<double> getValue(std::string_view key);
    // Every key the controller reports, in index order (empty when "#KEY" is unreadable or is not a
    // finite count the index can address). The enumeration ends early after
    // kMaxFailingIndicesInARow indices in a row that fail: the count was larger than the key list.
    [[nodiscard]] std::vector<std::string> readAllKeys();
    static constexpr std::uint64_t kMaxFailingIndicesInARow = 1024;
    // The temperature ("T…") and fan ("F…") keys, enumerated on the first call and kept from then on,
    // even when empty.
    [[nodiscard]] const std::vector<std::string>& keysList();
    // Fills `value` (whose `key` is set) from the controller: two exchanges, key information then
    // value bytes. On failure the record is left as it was and the result says why: badArgument for
    // a key that is not four bytes (no exchange is made), notOpen without a controller, else the
    // failing exchange's result.
    [[nodiscard]] SMCResult readKey(SmcValue& value);

    // The handle of the open connection; 0 while none is open.
    [[nodiscard]] std::uint32_t conn() const { return conn_; }

private:
    SMCResult exchange(const SMCParamBlock& input, SMCParamBlock& output);
    // The two exchanges of a read, key information then value bytes (`dataSize` of them, as the
    // first reported).
    SMCResult readKeyInformation(std::uint32_t code, SMCParamBlock& output);
    SMCResult readBytes(std::uint32_t code, std::uint32_t dataSize, SMCParamBlock& output);

    struct KeyInformation {
        std::uint32_t dataSize;
        std::uint32_t dataType;
    };

    std::unique_ptr<platform::SMCUserClient> client_;
    std::uint32_t conn_ = 0;
    std::optional<std::vector<std::string>> keysList_;
    // The key information getValue has seen, by key code; kept across close and open (the
    // controller is the machine's, whose keys do not change while it runs).
    std::unordered_map<std::uint32_t, KeyInformation> keyInformation_;
};

}  // namespace orrery::helper
