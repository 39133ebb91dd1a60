// Key access and value decoding over the controller's user client. Every failure ends in an absent
// value or a skipped index; nothing is logged.
#include "helper/smc/smc.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace orrery::helper {

namespace {

// Big-endian 16-bit value of the first two bytes.
std::uint16_t big16(const std::uint8_t* b) { return static_cast<std::uint16_t>(b[0] << 8 | b[1]); }

// Fixed-point types: the fourth character is the number of fraction bits, in hexadecimal.
struct FixedPoint {
    std::uint32_t type;
    bool isSigned;
    int fractionBits;
};

using platform::fourCharacterCode;

constexpr FixedPoint kFixedPoint[] = {
    {fourCharacterCode("fp1f"), false, 15}, {fourCharacterCode("fp4c"), false, 12},
    {fourCharacterCode("fp5b"), false, 11}, {fourCharacterCode("fp6a"), false, 10},
    {fourCharacterCode("fp79"), false, 9},  {fourCharacterCode("fp88"), false, 8},
    {fourCharacterCode("fpa6"), false, 6},  {fourCharacterCode("fpc4"), false, 4},
    {fourCharacterCode("fpe2"), false, 2},  {fourCharacterCode("sp1e"), true, 14},
    {fourCharacterCode("sp3c"), true, 12},  {fourCharacterCode("sp4b"), true, 11},
    {fourCharacterCode("sp5a"), true, 10},  {fourCharacterCode("sp69"), true, 9},
    {fourCharacterCode("sp78"), true, 8},   {fourCharacterCode("sp87"), true, 7},
    {fourCharacterCode("sp96"), true, 6},   {fourCharacterCode("spb4"), true, 4},
    {fourCharacterCode("spf0"), false, 0},
};

// The rules of SmcValue::decodedValue, on the type's code: every read decodes here, so no string is
// built or compared per read.
std::optional<double> decode(std::uint32_t dataType, std::uint32_t dataSize, const std::uint8_t* b) {
    if (dataSize == 0) return std::nullopt;
    switch (dataType) {
    case fourCharacterCode("ui8 "): return static_cast<double>(b[0]);
    case fourCharacterCode("ui16"): return static_cast<double>(big16(b));
    case fourCharacterCode("ui32"):
        return static_cast<double>(std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 |
                                   std::uint32_t{b[3]});
    case fourCharacterCode("flt "): {
        if (dataSize != 4) return std::nullopt;
        const std::uint32_t bits = std::uint32_t{b[3]} << 24 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[1]} << 8 |
                                   std::uint32_t{b[0]};
        return static_cast<double>(std::bit_cast<float>(bits));
    }
    default: break;
    }
    for (const FixedPoint& f : kFixedPoint) {
        if (dataType != f.type) continue;
        if (dataSize != 2) return std::nullopt;
        const std::uint16_t raw = big16(b);
        double v = f.isSigned ? static_cast<double>(static_cast<std::int16_t>(raw)) : static_cast<double>(raw);
        if (v < 0) return std::nullopt;
        return std::ldexp(v, -f.fractionBits);
    }
    return std::nullopt;
}

// The value bytes of a read: the first min(dataSize, 32) from the reply, zeros after them.
std::array<std::uint8_t, 32> valueBytes(std::uint32_t dataSize, const SMCParamBlock& reply) {
    std::array<std::uint8_t, 32> bytes{};
    std::memcpy(bytes.data(), reply.bytes, std::min<std::size_t>(dataSize, bytes.size()));
    return bytes;
}

}  // namespace

std::optional<std::uint32_t> keyCode(std::string_view key) {
    if (key.size() != 4) return std::nullopt;
    return platform::fourCharacterCode(key);
}

std::string keyString(std::uint32_t code) {
    return platform::fourCharacterString(code);
}

std::optional<double> SmcValue::decodedValue() const {
    const std::optional<std::uint32_t> type = keyCode(dataType);
    if (!type) return std::nullopt;
    return decode(*type, dataSize, bytes.data());
}

Smc::Smc(std::unique_ptr<platform::SMCUserClient> client) : client_(std::move(client)) {}

Smc::~Smc() = default;

void Smc::open() {
    if (!client_) return;
    if (const std::uint32_t handle = client_->open(); handle != 0) conn_ = handle;
}

void Smc::close() {
    if (conn_ == 0) return;
    if (client_) client_->close();
    conn_ = 0;
}

SMCResult Smc::exchange(const SMCParamBlock& input, SMCParamBlock& output) {
    if (!client_) return SMCResult::notOpen;
    std::size_t outputSize = sizeof(SMCParamBlock);
    return client_->call(platform::kSMCUserClientSelector, input, output, outputSize);
}

SMCResult Smc::readKeyInformation(std::uint32_t code, SMCParamBlock& output) {
    SMCParamBlock input{};
    input.key = code;
    input.command = static_cast<std::uint8_t>(platform::SMCCommand::readKeyInfo);
    return exchange(input, output);
}

SMCResult Smc::readBytes(std::uint32_t code, std::uint32_t dataSize, SMCParamBlock& output) {
    SMCParamBlock input{};
    input.key = code;
    input.dataSize = dataSize;
    input.command = static_cast<std::uint8_t>(platform::SMCCommand::readBytes);
    return exchange(input, output);
}

SMCResult Smc::readKey(SmcValue& value) {
    const std::optional<std::uint32_t> code = keyCode(value.key);
    if (!code) return SMCResult::badArgument;

    SMCParamBlock output{};
    if (const SMCResult result = readKeyInformation(*code, output); result != SMCResult::success) return result;
    const std::uint32_t dataSize = output.dataSize;
    const std::uint32_t dataType = output.dataType;
    if (const SMCResult result = readBytes(*code, dataSize, output); result != SMCResult::success) return result;
    // Both exchanges succeeded: only now is the record written.
    value.dataSize = dataSize;
    value.dataType = keyString(dataType);
    value.bytes = valueBytes(dataSize, output);
    return SMCResult::success;
}

std::optional<double> Smc::getValue(std::string_view key) {
    // readKey's exchanges without its record: no string is made for the key or the type.
    const std::optional<std::uint32_t> code = keyCode(key);
    if (!code) return std::nullopt;
    SMCParamBlock output{};
    auto known = keyInformation_.find(*code);
    if (known == keyInformation_.end()) {
        if (readKeyInformation(*code, output) != SMCResult::success) return std::nullopt;
        known = keyInformation_.emplace(*code, KeyInformation{output.dataSize, output.dataType}).first;
    }
    const KeyInformation information = known->second;
    if (readBytes(*code, information.dataSize, output) != SMCResult::success) return std::nullopt;
    return decode(information.dataType, information.dataSize, valueBytes(information.dataSize, output).data());
}

std::vector<std::string> Smc::readAllKeys() {
    std::vector<std::string> keys;
    const std::optional<double> count = getValue("#KEY");
    // The index is 32 bits wide: a count beyond what it can address is not a count.
    constexpr double kMaxCount = 4294967296.0;
    if (!count || !std::isfinite(*count) || *count < 0 || *count > kMaxCount) return keys;
    const auto n = static_cast<std::uint64_t>(*count);
    // A controller whose count runs past its keys answers every further index with a failure; after
    // a long run of them the count is not believed any more, so a lying count cannot stall the
    // start for minutes. Real controllers fail only past their last key, and far fewer times.
    std::uint64_t failuresInARow = 0;
    for (std::uint64_t i = 0; i < n && failuresInARow < kMaxFailingIndicesInARow; ++i) {
        SMCParamBlock input{};
        SMCParamBlock output{};
        input.command = static_cast<std::uint8_t>(platform::SMCCommand::keyAtIndex);
        input.index = static_cast<std::uint32_t>(i);
        if (exchange(input, output) != SMCResult::success) {
            ++failuresInARow;
            continue;
        }
        failuresInARow = 0;
        keys.push_back(keyString(output.key));
    }
    return keys;
}

const std::vector<std::string>& Smc::keysList() {
    if (!keysList_) {
        std::vector<std::string> kept;
        for (std::string& key : readAllKeys())
            if (key[0] == 'T' || key[0] == 'F') kept.push_back(std::move(key));
        keysList_ = std::move(kept);
    }
    return *keysList_;
}

}  // namespace orrery::helper
