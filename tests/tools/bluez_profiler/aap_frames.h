// AAP frames captured from real headphones (device to host unless said otherwise), as bytes.
#pragma once

#include <string>
#include <string_view>

namespace orrery::bluez::test {

// Bytes of a hexadecimal string; spaces are ignored.
inline std::string bytes(std::string_view hex) {
    std::string out;
    int high = -1;
    for (char c : hex) {
        if (c == ' ') continue;
        const int d = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        if (high < 0) {
            high = d;
        } else {
            out.push_back(static_cast<char>(high * 16 + d));
            high = -1;
        }
    }
    return out;
}

// Host to device.
inline const std::string kHandshake = bytes("00000400010002000000000000000000");
inline const std::string kFilterFirst = bytes("040004000f00ffffefff");
inline const std::string kFilterAll = bytes("040004000f00ffffffff");

// Battery frames.
inline const std::string kAirPodsProCharging = bytes("04000400040003 0401640101 0201640101 08010c0201");
inline const std::string kAirPodsMaxSingle = bytes("04000400040001 01015d0101");
inline const std::string kLeftOnlyRightAndCaseAway = bytes("04000400040003 0401630201 0201000401 0801000401");
inline const std::string kRightListedFirst = bytes("04000400040003 0201640101 0401640101 0801520201");
inline const std::string kOptimisedCharging = bytes("04000400040003 0401500501 02014f0501 0801300101");

// Frames that come before a battery frame.
inline const std::string kConnectResponse = bytes("010004000000010002000500494e0500a54f");
inline const std::string kDisconnect = bytes("020004000000");
inline const std::string kEarStateInCase = bytes("0400040006000202");
inline const std::string kRole = bytes("04000400080001020100");
inline const std::string kConnectionState = bytes("040004000c0063bca17383600102");
inline const std::string kListeningMode = bytes("0400040009000d01000000");

// A custom message (opcode 0x0017) of `size` bytes holding a property list, as headphones send
// after connecting.
inline std::string customMessage(std::size_t size) {
    std::string frame = bytes("040004001700");
    const std::string plist = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>";
    frame += plist;
    while (frame.size() < size) frame.push_back(' ');
    frame.resize(size);
    return frame;
}

}  // namespace orrery::bluez::test
