// Info.plist parsing (any bytes, never an abort) and the bundle layout rules.
#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/bundle.h"

namespace orrery::platform {
namespace {

std::string xmlPlist(const std::string& body) {
    return R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0">)" + body + "</plist>";
}

std::string binaryPlistWithString(const std::string& key, const std::string& value) {
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, key.c_str(), plist_new_string(value.c_str()));
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(dict, &bytes, &length);
    std::string out(bytes, length);
    std::free(bytes);
    plist_free(dict);
    return out;
}

TEST(InfoPlist, TopLevelStringsOnlyAndAnyBytesAreSafe) {
    const auto info = parseInfoPlist(xmlPlist(
        "<dict><key>CFBundleIdentifier</key><string>com.orrery.X</string>"
        "<key>Count</key><integer>3</integer><key>Nested</key><dict><key>a</key><string>b</string></dict></dict>"));
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(*info, (std::map<std::string, std::string>{{"CFBundleIdentifier", "com.orrery.X"}}));

    EXPECT_EQ(parseInfoPlist(binaryPlistWithString("CFBundleExecutable", "Helper")),
              (std::map<std::string, std::string>{{"CFBundleExecutable", "Helper"}}));

    // A NUL byte inside a string made libplist abort the whole program; such a file is refused or
    // read by length, never fatal.
    std::ifstream in(std::string(ORRERY_BUNDLES_DIR) + "/sim/OrreryPluginsManager.app/Contents/Info.plist");
    std::ostringstream text;
    text << in.rdbuf();
    std::string nulInString = text.str();
    const auto at = nulInString.find("com.orrery.OrreryPluginsManager");
    ASSERT_NE(at, std::string::npos);
    nulInString.replace(at, 10, std::string("com.orrerv\0\0\0y", 14));
    EXPECT_FALSE(parseInfoPlist(nulInString).has_value());
    std::string nulInKey = text.str();
    nulInKey.replace(nulInKey.find("CFBundleIdentifier"), 2, std::string("C\0", 2));
    EXPECT_FALSE(parseInfoPlist(nulInKey).has_value());

    // A binary file may hold a key with a NUL character (in a UTF-16 string), which libplist
    // aborted on when handing it out: that member is left out. {CFBundleExecutable: Helper, "\u00e9\u0000": x}
    const std::string nulInBinaryKey(
        "\x62\x70\x6c\x69\x73\x74\x30\x30\xd2\x01\x02\x03\x04\x5f\x10\x12\x43\x46\x42\x75\x6e\x64\x6c\x65"
        "\x45\x78\x65\x63\x75\x74\x61\x62\x6c\x65\x62\x00\xe9\x00\x00\x56\x48\x65\x6c\x70\x65\x72\x51\x78"
        "\x08\x0d\x22\x27\x2e\x00\x00\x00\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00\x05\x00\x00\x00"
        "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x30", 85);
    EXPECT_EQ(parseInfoPlist(nulInBinaryKey), (std::map<std::string, std::string>{{"CFBundleExecutable", "Helper"}}));

    for (const char* bad : {"", "not a plist", "<plist><array/></plist>", "bplist00"})
        EXPECT_FALSE(parseInfoPlist(bad).has_value()) << bad;
}

TEST(BundleLayout, ExecutableInsideContentsMacOS) {
    EXPECT_EQ(bundlePathOfExecutable("/A/Helper.app/Contents/MacOS/Helper"), std::filesystem::path("/A/Helper.app"));
    EXPECT_FALSE(bundlePathOfExecutable("/usr/bin/Helper").has_value());
    EXPECT_FALSE(bundlePathOfExecutable("/A/Contents/MacOS/Helper").has_value()) << "no bundle folder";
}

}  // namespace
}  // namespace orrery::platform
