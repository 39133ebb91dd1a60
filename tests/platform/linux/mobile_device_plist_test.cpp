// Property lists from a phone become PlistValues: a member whose key holds a NUL character (which
// a binary property list can carry in a UTF-16 string) is left out, its siblings kept, where
// reading the key once aborted the reporter.
#include "platform/linux/mobile_device_plist.h"

#include <gtest/gtest.h>

#include <string>

namespace orrery::platform {
namespace {

std::optional<PlistValue> fromBytes(const std::string& bytes) {
    plist_t node = nullptr;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &node);
    auto value = plistValue(node);
    if (node != nullptr) plist_free(node);
    return value;
}

TEST(PhonePlist, MembersWhoseKeyHoldsANulAreLeftOut) {
    // Each a binary property list as a phone may send it.
    const struct {
        const char* name;
        std::string bytes;
        PlistValue expected;
    } cases[] = {
        {"UTF-16 key {DeviceName: Phone, \"\\u00e9\\u0000\": 1}",
         std::string(
            "\x62\x70\x6c\x69\x73\x74\x30\x30\xd2\x01\x02\x03\x04\x5a\x44\x65\x76\x69\x63\x65\x4e\x61\x6d\x65"
            "\x62\x00\xe9\x00\x00\x55\x50\x68\x6f\x6e\x65\x10\x01\x08\x0d\x18\x1d\x23\x00\x00\x00\x00\x00\x00"
            "\x01\x01\x00\x00\x00\x00\x00\x00\x00\x05\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
            "\x00\x25", 74),
         PlistDictionary{{"DeviceName", "Phone"}}},
        {"nested {RetrievedValueDictionary: {DeviceClass: Watch, \"\\u00e9\\u0000\": true}, "
         "PairedDevicesArray: [{\"\\u00e9\\u0000x\": 1, y: 2}]}",
         std::string(
            "\x62\x70\x6c\x69\x73\x74\x30\x30\xd2\x01\x02\x03\x09\x5f\x10\x12\x50\x61\x69\x72\x65\x64\x44\x65"
            "\x76\x69\x63\x65\x73\x41\x72\x72\x61\x79\x5f\x10\x18\x52\x65\x74\x72\x69\x65\x76\x65\x64\x56\x61"
            "\x6c\x75\x65\x44\x69\x63\x74\x69\x6f\x6e\x61\x72\x79\xa1\x04\xd2\x05\x06\x07\x08\x51\x79\x63\x00"
            "\xe9\x00\x00\x00\x78\x10\x02\x10\x01\xd2\x0a\x0b\x0c\x0d\x5b\x44\x65\x76\x69\x63\x65\x43\x6c\x61"
            "\x73\x73\x62\x00\xe9\x00\x00\x55\x57\x61\x74\x63\x68\x09\x08\x0d\x22\x3d\x3f\x44\x46\x4d\x4f\x51"
            "\x56\x62\x67\x6d\x00\x00\x00\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00\x0e\x00\x00\x00\x00"
            "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x6e", 156),
         PlistDictionary{{"RetrievedValueDictionary", PlistDictionary{{"DeviceClass", "Watch"}}},
                         {"PairedDevicesArray", PlistValue::Array{PlistDictionary{{"y", 2}}}}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fromBytes(c.bytes), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace orrery::platform
