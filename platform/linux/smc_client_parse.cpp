// Pure parsers of the SMC drivers' sysfs and device-tree files, and the lossless re-encoding of
// hwmon readings as SMC value bytes. Nothing here touches a file.
#include <bit>
#include <limits>

#include "platform/linux/smc_client.h"

namespace orrery::platform::smc_linux {

namespace {

std::string_view withoutFinalNewline(std::string_view text) {
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    return text;
}

std::vector<std::uint8_t> bigEndian16(std::uint16_t v) {
    return {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v & 0xFF)};
}

std::vector<std::uint8_t> littleEndianFloat(float f) {
    const auto bits = std::bit_cast<std::uint32_t>(f);
    return {static_cast<std::uint8_t>(bits & 0xFF), static_cast<std::uint8_t>(bits >> 8 & 0xFF),
            static_cast<std::uint8_t>(bits >> 16 & 0xFF), static_cast<std::uint8_t>(bits >> 24 & 0xFF)};
}

}  // namespace

std::optional<std::string> parseFourCharacters(std::string_view text) {
    text = withoutFinalNewline(text);
    if (text.size() != 4) return std::nullopt;
    if (text.find('\0') != std::string_view::npos || text.find('\n') != std::string_view::npos) return std::nullopt;
    return std::string(text);
}

std::optional<std::string> parseDeviceTreeKey(std::string_view bytes) {
    auto s = sysfs::parseDeviceTreeString(bytes);
    if (!s || s->size() != 4) return std::nullopt;
    return s;
}

std::optional<int> parseChannelFileName(std::string_view name, std::string_view prefix, std::string_view suffix) {
    if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
        return std::nullopt;
    const std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    if (digits.size() > 4 || digits.front() == '0') return std::nullopt;
    int n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + (c - '0');
    }
    return n;
}

std::string_view encodedType(Encoding encoding) {
    switch (encoding) {
    case Encoding::sp78FromMillidegrees: return "sp78";
    case Encoding::fpe2FromRpm: return "fpe2";
    case Encoding::fltFromMillidegrees:
    case Encoding::fltFromRpm: return "flt ";
    }
    return {};
}

std::uint32_t encodedSize(Encoding encoding) {
    switch (encoding) {
    case Encoding::sp78FromMillidegrees:
    case Encoding::fpe2FromRpm: return 2;
    case Encoding::fltFromMillidegrees:
    case Encoding::fltFromRpm: return 4;
    }
    return 0;
}

std::optional<std::vector<std::uint8_t>> encodeReading(Encoding encoding, std::string_view text) {
    const std::optional<std::int64_t> value = sysfs::parseInteger(text);
    if (!value) return std::nullopt;
    const std::int64_t v = *value;
    switch (encoding) {
    case Encoding::sp78FromMillidegrees: {
        // The driver shows whole quarter degrees: 250 millidegrees per step, 64 raw units per step.
        if (v % 250 != 0) return std::nullopt;
        const std::int64_t quarters = v / 250;
        if (quarters < -512 || quarters > 511) return std::nullopt;
        return bigEndian16(static_cast<std::uint16_t>(static_cast<std::int16_t>(quarters * 64)));
    }
    case Encoding::fpe2FromRpm:
        if (v < 0 || v > 0x3FFF) return std::nullopt;
        return bigEndian16(static_cast<std::uint16_t>(v * 4));
    case Encoding::fltFromMillidegrees: {
        // Mainline macsmc_hwmon prints a negative temperature as its 32-bit value taken unsigned.
        // No temperature comes near 2^31 millidegrees, so a value from there to 2^32 - 1 is that
        // negative; what lies beyond 32 bits is not the driver's and is left as printed.
        constexpr std::int64_t kWrapped = std::int64_t{1} << 31;
        constexpr std::int64_t kModulus = std::int64_t{1} << 32;
        const std::int64_t millidegrees = v >= kWrapped && v < kModulus ? v - kModulus : v;
        return littleEndianFloat(static_cast<float>(static_cast<double>(millidegrees) / 1000.0));
    }
    case Encoding::fltFromRpm:
        if (v < 0) return std::nullopt;
        return littleEndianFloat(static_cast<float>(v));
    }
    return std::nullopt;
}

}  // namespace orrery::platform::smc_linux
