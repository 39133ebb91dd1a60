// The battery levels that AirPods-class headphones send over AAP, and which BlueZ devices speak it.
//
// Pure functions of bytes and strings: a frame that is not a battery frame, or one shorter than
// its own entry count says, gives no levels at all (never part of them); a component whose level is
// unknown or out of range is left out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orrery::bluez {

// The levels of one battery frame, in percent (0-100); absent: not reported or not present.
struct AapBatteries {
    std::optional<std::uint8_t> left;
    std::optional<std::uint8_t> right;
    std::optional<std::uint8_t> caseLevel;
    std::optional<std::uint8_t> single;  // one-body headphones (over-ear, on-ear)

    // True when the frame gave a level for at least one earpiece or the case.
    [[nodiscard]] bool hasParts() const { return left || right || caseLevel; }
    bool operator==(const AapBatteries&) const = default;
};

// The levels of a battery frame (message opcode 0x0004); absent when `frame` is another frame or
// is shorter than its count of 5-byte entries. Bytes past the last entry are ignored.
std::optional<AapBatteries> parseAapBatteryFrame(std::string_view frame);

// True for a device that answers AAP: a Modalias naming one of Apple's headphone product ids
// (`bluetooth:v004Cp<id>d<version>`, hexadecimal in either case), or the AAP service among its
// UUIDs.
bool speaksAap(std::optional<std::string_view> modalias, const std::vector<std::string>& uuids);

}  // namespace orrery::bluez
