// Battery frames, device selection and addresses: tables of the cases that matter, captured frames
// first.
#include <gtest/gtest.h>

#include "tests/tools/bluez_profiler/aap_frames.h"
#include "tools/bluez_profiler/aap_battery.h"
#include "tools/bluez_profiler/aap_channel.h"

namespace orrery::bluez {
namespace {

using test::bytes;

// The fourth level, the one a single-battery headset fills, stays absent.
AapBatteries parts(std::optional<std::uint8_t> left, std::optional<std::uint8_t> right, std::optional<std::uint8_t> caseLevel) {
    return {left, right, caseLevel, std::nullopt};
}

// After six header bytes comes a count, then five bytes an entry: component, a byte, level,
// status, a byte. In 04 01 64 01 01 the component 04 is the left part and 0x64 its level, 100; 02
// is the right part, 08 the case and 01 a single battery. Status 04 means not present, and drops
// the level.
TEST(AapBatteryFrame, Table) {
    struct Case {
        const char* name;
        std::string frame;
        std::optional<AapBatteries> levels;
    };
    // Two kinds of nothing are kept apart: a well-formed frame without usable levels gives empty
    // AapBatteries, while a frame of another kind, or one cut short, gives nullopt. A cut in the
    // third entry refuses the whole frame, even though the first two are complete.
    const Case cases[] = {
        {"captured: AirPods Pro charging", test::kAirPodsProCharging, parts(100, 100, 12)},
        {"captured: AirPods Max", test::kAirPodsMaxSingle, AapBatteries{{}, {}, {}, 93}},
        {"captured: right and case not present", test::kLeftOnlyRightAndCaseAway, parts(99, {}, {})},
        {"captured: right listed first", test::kRightListedFirst, parts(100, 100, 82)},
        {"captured: optimised charging status", test::kOptimisedCharging, parts(80, 79, 48)},
        {"no entries", bytes("04000400040000"), AapBatteries{}},
        {"bytes after the last entry are ignored", test::kAirPodsMaxSingle + bytes("ffff"), AapBatteries{{}, {}, {}, 93}},
        {"fields 1 and 4 other than 01 are accepted", bytes("04000400040001 04ff3202ff"), parts(50, {}, {})},
        {"level above 100 is dropped", bytes("04000400040002 0401650101 0201640101"), parts({}, 100, {})},
        {"level ff is dropped", bytes("04000400040001 0401ff0201"), AapBatteries{}},
        {"level 0 is kept unless not present", bytes("04000400040002 0401000201 0201000401"), parts(0, {}, {})},
        {"unknown component is stepped over", bytes("04000400040002 1001400101 0801300101"), parts({}, {}, 48)},
        {"a component listed twice keeps its first level", bytes("04000400040002 0401140101 0401500101"), parts(20, {}, {})},
        {"shorter than its count", bytes("04000400040003 0401640101 0201640101 08010c02"), std::nullopt},
        {"count without entries", bytes("04000400040001"), std::nullopt},
        {"no count", bytes("040004000400"), std::nullopt},
        {"another opcode", test::kEarStateInCase, std::nullopt},
        {"another service", bytes("04000500040001 01015d0101"), std::nullopt},
        {"Connect Response", test::kConnectResponse, std::nullopt},
        {"empty", "", std::nullopt},
    };
    // The row's name goes into the failure message, since the loop shares one line for all cases.
    for (const Case& c : cases) EXPECT_EQ(parseAapBatteryFrame(c.frame), c.levels) << c.name;
}

// Either route is enough: a modalias whose vendor and product are both known, or the AAP service
// among the UUIDs. The service also admits a device whose modalias names another vendor, and its
// UUID matches in upper or lower case.
TEST(AapDeviceSelection, ModaliasOfTheTableOrTheAapService) {
    const std::vector<std::string> none;
    const std::vector<std::string> audio = {"0000110b-0000-1000-8000-00805f9b34fb", "0000111e-0000-1000-8000-00805f9b34fb"};
    struct Case {
        std::optional<std::string_view> modalias;
        std::vector<std::string> uuids;
        bool speaks;
    };
    // The modalias has to fit its form to the end: a missing device part, an extra character, a
    // digit that is not hexadecimal or another bus prefix refuses it. Ordinary audio service UUIDs
    // do not count.
    const Case cases[] = {
        {"bluetooth:v004Cp2014d0100", none, true},
        {"bluetooth:v004cp200ad0001", none, true},  // lower-case hexadecimal
        {"bluetooth:v004Cp2016d0B01", audio, true},
        {"bluetooth:v004Cp0269d0110", none, false},  // Magic Mouse 2: Apple, not headphones
        {"bluetooth:v000Fp2014d0100", none, false},  // the id under another vendor
        {"usb:v004Cp2014d0100", none, false},
        {"bluetooth:v004Cp2014", none, false},
        {"bluetooth:v004Cp2014d0100x", none, false},
        {"bluetooth:v004Cp20G4d0100", none, false},
        {"", none, false},
        {std::nullopt, none, false},
        {std::nullopt, {"74EC2172-0BAD-4D01-8F77-997B2BE0722A"}, true},  // a model newer than the table
        {"bluetooth:v000Fp1200d1436", {"74ec2172-0bad-4d01-8f77-997b2be0722a"}, true},
        {std::nullopt, audio, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(speaksAap(c.modalias, c.uuids), c.speaks) << (c.modalias ? *c.modalias : "(none)") << " " << c.uuids.size();
}

// The printed form starts with the most significant byte and the kernel's with the least, so 18
// moves from first to last. Hexadecimal digits of either case are read.
TEST(AapChannelAddress, PrintedAddressIsReversedForTheKernel) {
    EXPECT_EQ(kernelBluetoothAddress("18:3F:70:72:c1:68"), (std::array<std::uint8_t, 6>{0x68, 0xC1, 0x72, 0x70, 0x3F, 0x18}));
    // The last entry has the right length, 17, and the right number of colons, 5, so only checking
    // where each colon stands refuses it.
    for (std::string_view bad : {"", "18:3F:70:72:C1", "18:3F:70:72:C1:68:00", "18-3F-70-72-C1-68", "18:3F:70:72:C1:6G", "183F:70:72:C1:68:"})
        EXPECT_EQ(kernelBluetoothAddress(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace orrery::bluez
