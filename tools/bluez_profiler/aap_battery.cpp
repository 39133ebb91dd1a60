// Battery frames and device selection; the session that fetches the frames is aap_session.cpp's.
#include "tools/bluez_profiler/aap_battery.h"

#include <algorithm>
#include <iterator>
#include <cctype>

namespace orrery::bluez {

namespace {

// Message, service 4, opcode 0x0004 (battery), all little-endian.
constexpr std::string_view kBatteryHeader("\x04\x00\x04\x00\x04\x00", 6);
// Of an entry's five bytes the parser reads byte 0 (component), byte 2 (level) and byte 3
// (status); bytes 1 and 4 are stepped over.
constexpr std::size_t kEntrySize = 5;

enum Component : std::uint8_t { kSingle = 0x01, kRight = 0x02, kLeft = 0x04, kCase = 0x08 };
constexpr std::uint8_t kStatusNotPresent = 0x04;

// AirPods, AirPods Pro, AirPods Max and Beats headphones that answer AAP.
constexpr std::uint16_t kProductIds[] = {
    0x2002, 0x200F, 0x2013, 0x2019, 0x201B, 0x200E, 0x2014, 0x2024, 0x2027, 0x200A, 0x201F, 0x200B,
    0x201D, 0x2003, 0x200D, 0x2005, 0x2010, 0x2006, 0x200C, 0x2009, 0x2012, 0x2011, 0x2016};
constexpr std::uint16_t kAppleVendor = 0x004C;
constexpr std::string_view kAapServiceUuid = "74ec2172-0bad-4d01-8f77-997b2be0722a";

// Four hexadecimal digits, or absent.
std::optional<std::uint16_t> hex16(std::string_view digits) {
    // Exactly four digits is also what keeps the sum in range: the largest input, "FFFF", gives
    // 65535. "2014" grows as 0x2, 0x20, 0x201, 0x2014.
    if (digits.size() != 4) return std::nullopt;
    std::uint16_t value = 0;
    for (char c : digits) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return std::nullopt;
        value = static_cast<std::uint16_t>(value * 16 + d);
    }
    return value;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    // The four-iterator form gives false for different lengths instead of reading past the shorter
    // text. The casts matter because tolower is undefined for negative char values.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

}  // namespace

std::optional<AapBatteries> parseAapBatteryFrame(std::string_view frame) {
    // The extra byte is the entry count, so a frame needs at least 7 bytes before that count may
    // be read.
    if (!frame.starts_with(kBatteryHeader) || frame.size() < kBatteryHeader.size() + 1) return std::nullopt;
    const std::size_t count = static_cast<std::uint8_t>(frame[kBatteryHeader.size()]);
    const std::string_view entries = frame.substr(kBatteryHeader.size() + 1);
    // A count of 3 needs 15 bytes after the count, 22 in all; a 21-byte frame is refused whole. A
    // count of 0 passes and gives a result with no level set, which still differs from absent.
    if (entries.size() < count * kEntrySize) return std::nullopt;

    AapBatteries levels;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string_view entry = entries.substr(i * kEntrySize, kEntrySize);
        const auto component = static_cast<std::uint8_t>(entry[0]);
        const auto level = static_cast<std::uint8_t>(entry[2]);
        const auto status = static_cast<std::uint8_t>(entry[3]);
        // Only this entry is dropped, and its slot stays free, so a later valid entry for the same
        // component can still fill it.
        if (status == kStatusNotPresent || level > 100) continue;
        std::optional<std::uint8_t>* slot = nullptr;
        switch (component) {
        case kSingle: slot = &levels.single; break;
        case kRight: slot = &levels.right; break;
        case kLeft: slot = &levels.left; break;
        case kCase: slot = &levels.caseLevel; break;
        default: break;  // a component we do not know: its 5 bytes are stepped over all the same
        }
        // A component listed twice keeps its first level.
        if (slot && !*slot) *slot = level;
    }
    return levels;
}

bool speaksAap(std::optional<std::string_view> modalias, const std::vector<std::string>& uuids) {
    for (const std::string& uuid : uuids)
        if (equalsIgnoringCase(uuid, kAapServiceUuid)) return true;
    if (!modalias) return false;
    // bluetooth:v004Cp2014d0100
    constexpr std::string_view kPrefix = "bluetooth:v";
    const std::string_view m = *modalias;
    // The length must be 25, which leaves 14 characters after the prefix: vendor at 0-3, p at 4,
    // product at 5-8, d at 9, version at 10-13. Every fixed index below relies on this.
    if (m.size() != kPrefix.size() + 4 + 1 + 4 + 1 + 4 || !m.starts_with(kPrefix)) return false;
    const std::string_view rest = m.substr(kPrefix.size());
    if ((rest[4] != 'p' && rest[4] != 'P') || (rest[9] != 'd' && rest[9] != 'D') || !hex16(rest.substr(10, 4))) return false;
    const auto vendor = hex16(rest.substr(0, 4));
    const auto product = hex16(rest.substr(5, 4));
    // An unreadable vendor compares unequal, but product must be tested before it is dereferenced.
    return vendor == kAppleVendor && product &&
           std::ranges::find(kProductIds, *product) != std::end(kProductIds);
}

}  // namespace orrery::bluez
