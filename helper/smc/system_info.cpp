// Kernel strings to clean text; an unreadable value is the empty string, never an error.
#include "helper/smc/system_info.h"

#include <cstdint>

namespace orrery::helper::system_info {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0 when it is not one. Each
// continuation byte must lie in the range its position allows (no overlong forms, no surrogates,
// nothing above U+10FFFF).
std::size_t validSequenceLength(std::string_view s, std::size_t& maximalSubpart) {
    const auto byte = [&s](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
    const std::uint8_t b0 = byte(0);
    maximalSubpart = 1;
    if (b0 < 0x80) return 1;
    std::size_t length = 0;
    std::uint8_t low = 0x80, high = 0xBF;  // range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) length = 2;
    else if (b0 == 0xE0) { length = 3; low = 0xA0; }
    else if (b0 >= 0xE1 && b0 <= 0xEC) length = 3;
    else if (b0 == 0xED) { length = 3; high = 0x9F; }
    else if (b0 >= 0xEE && b0 <= 0xEF) length = 3;
    else if (b0 == 0xF0) { length = 4; low = 0x90; }
    else if (b0 >= 0xF1 && b0 <= 0xF3) length = 4;
    else if (b0 == 0xF4) { length = 4; high = 0x8F; }
    else return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if (i >= s.size()) return 0;
        const std::uint8_t b = byte(i);
        const std::uint8_t lo = i == 1 ? low : 0x80;
        const std::uint8_t hi = i == 1 ? high : 0xBF;
        if (b < lo || b > hi) return 0;
        // The bytes so far are the start of a valid sequence: they are replaced together.
        maximalSubpart = i + 1;
    }
    return length;
}

std::string kernelText(const std::optional<std::string>& raw) {
    return raw ? kernelString(*raw) : std::string();
}

}  // namespace

std::string kernelString(std::string_view raw) {
    if (const auto zero = raw.find('\0'); zero != std::string_view::npos) raw = raw.substr(0, zero);
    std::string out;
    out.reserve(raw.size());
    while (!raw.empty()) {
        std::size_t subpart = 1;
        const std::size_t length = validSequenceLength(raw, subpart);
        if (length > 0) {
            out.append(raw.substr(0, length));
            raw.remove_prefix(length);
        } else {
            out.append(kReplacement);
            raw.remove_prefix(subpart);
        }
    }
    return out;
}

std::string model(const platform::KernelValues& kernel) { return kernelText(kernel.text("hw.model")); }

std::string cpuBrand(const platform::KernelValues& kernel) {
    return kernelText(kernel.text("machdep.cpu.brand_string"));
}

}  // namespace orrery::helper::system_info
