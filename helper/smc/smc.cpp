// Key access and value decoding over the controller's user client. Every failure ends in an absent
// value or a skipped index; nothing is logged.
#include "helper/smc/smc.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "common/process_instance.h"

namespace orrery {

namespace {

// Big-endian 16-bit value of the first two bytes.
std::uint16_t big16(const std::array<std::uint8_t, 32>& b) {
    return static_cast<std::uint16_t>(b[0] << 8 | b[1]);
}

// Fixed-point types: the fourth character is the number of fraction bits, in hexadecimal.
struct FixedPoint {
    const char* type;
    bool isSigned;
    int fractionBits;
};

constexpr FixedPoint kFixedPoint[] = {
    {"fp1f", false, 15}, {"fp4c", false, 12}, {"fp5b", false, 11}, {"fp6a", false, 10},
    {"fp79", false, 9},  {"fp88", false, 8},  {"fpa6", false, 6},  {"fpc4", false, 4},
    {"fpe2", false, 2},  {"sp1e", true, 14},  {"sp3c", true, 12},  {"sp4b", true, 11},
    {"sp5a", true, 10},  {"sp69", true, 9},   {"sp78", true, 8},   {"sp87", true, 7},
    {"sp96", true, 6},   {"spb4", true, 4},   {"spf0", false, 0},
};

}  // namespace

std::optional<std::uint32_t> keyCode(std::string_view key) {
    if (key.size() != 4) return std::nullopt;
    return platform::fourCharacterCode(key);
}

std::string keyString(std::uint32_t code) {
    return platform::fourCharacterString(code);
}

std::optional<double> SMCValue::decodedValue() const {
    if (dataSize == 0) return std::nullopt;
    const auto& b = bytes;
    if (dataType == "ui8 ") return static_cast<double>(b[0]);
    if (dataType == "ui16") return static_cast<double>(big16(b));
    if (dataType == "ui32")
        return static_cast<double>(std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 |
                                   std::uint32_t{b[2]} << 8 | std::uint32_t{b[3]});
    if (dataType == "flt ") {
        if (dataSize != 4) return std::nullopt;
        const std::uint32_t bits = std::uint32_t{b[3]} << 24 | std::uint32_t{b[2]} << 16 |
                                   std::uint32_t{b[1]} << 8 | std::uint32_t{b[0]};
        return static_cast<double>(std::bit_cast<float>(bits));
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

SMC::SMC(std::unique_ptr<platform::SMCUserClient> client) : client_(std::move(client)) {}

SMC::~SMC() = default;

SMC& SMC::shared() { return ProcessInstance<SMC>::get(); }

void SMC::open() {
    if (!client_) return;
    if (const std::uint32_t handle = client_->open(); handle != 0) conn_ = handle;
}

void SMC::close() {
    if (conn_ == 0) return;
    if (client_) client_->close();
    conn_ = 0;
}

int SMC::exchange(const SMCParamBlock& input, SMCParamBlock& output) {
    if (!client_) return -1;
    std::size_t outputSize = sizeof(SMCParamBlock);
    return client_->call(platform::kSMCUserClientSelector, input, output, outputSize);
}

int SMC::readKey(SMCValue& value) {
    const std::optional<std::uint32_t> code = keyCode(value.key);
    if (!code) return -1;

    SMCParamBlock input{};
    SMCParamBlock output{};
    input.key = *code;
    input.command = static_cast<std::uint8_t>(platform::SMCCommand::readKeyInfo);
    if (const int status = exchange(input, output); status != 0) return status;

    value.dataSize = output.dataSize;
    value.dataType = keyString(output.dataType);

    input.dataSize = value.dataSize;
    input.command = static_cast<std::uint8_t>(platform::SMCCommand::readBytes);
    if (const int status = exchange(input, output); status != 0) return status;

    const std::size_t n = std::min<std::size_t>(value.dataSize, value.bytes.size());
    std::memcpy(value.bytes.data(), output.bytes, n);
    return 0;
}

std::optional<double> SMC::getValue(std::string_view key) {
    SMCValue value;
    value.key = std::string(key);
    if (readKey(value) != 0) return std::nullopt;
    return value.decodedValue();
}

std::vector<std::string> SMC::readAllKeys() {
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
        if (exchange(input, output) != 0) {
            ++failuresInARow;
            continue;
        }
        failuresInARow = 0;
        keys.push_back(keyString(output.key));
    }
    return keys;
}

const std::vector<std::string>& SMC::keysList() {
    if (!keysList_) {
        std::vector<std::string> kept;
        for (std::string& key : readAllKeys())
            if (key[0] == 'T' || key[0] == 'F') kept.push_back(std::move(key));
        keysList_ = std::move(kept);
    }
    return *keysList_;
}

}  // namespace orrery
