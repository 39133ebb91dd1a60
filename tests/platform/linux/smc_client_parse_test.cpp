// The pure parsers of the SMC drivers' files and the re-encoding of hwmon readings.
#include <gtest/gtest.h>

#include "helper/smc/smc.h"
#include "platform/linux/smc_client.h"

namespace orrery::platform::smc_linux {
namespace {

using namespace std::string_view_literals;

// The whole text must be a number: an optional minus, digits and at most one final newline. A
// value past the 64-bit maximum gives nothing instead of wrapping. The NUL case is written as two
// literals because \02 in one would be a single octal escape.
TEST(SMCDriverParseTest, Integers) {
    const std::pair<std::string_view, std::optional<std::int64_t>> cases[] = {
        {"42\n", 42},   {"42", 42},       {"-750\n", -750}, {"0\n", 0},
        {"", {}},       {"\n", {}},       {"-", {}},        {"-\n", {}},
        {"+5", {}},     {" 42", {}},      {"42 ", {}},      {"42\n\n", {}},
        {"4 2", {}},    {"42x", {}},      {"0x10", {}},     {"abc", {}},
        {"1.5", {}},    {"--1", {}},      {"9223372036854775807", 9223372036854775807},
        {"9223372036854775808", {}},      {"99999999999999999999", {}},
        {"4\0" "2"sv, {}},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(sysfs::parseInteger(text), expected) << '"' << text << '"';
}

TEST(SMCDriverParseTest, FourCharactersLinesAndDeviceTreeStrings) {
    EXPECT_EQ(parseFourCharacters("TC0P\n"), "TC0P");
    EXPECT_EQ(parseFourCharacters("flt \n"), "flt ");
    EXPECT_EQ(parseFourCharacters("TC0P"), "TC0P");
    // The sv suffix keeps bytes after a NUL. "TC\0P" has the right length, so the NUL alone rules
    // it out; "TC0\n\n" still has four bytes once one newline is dropped, and fails because the
    // last of them is a newline.
    for (std::string_view bad : {"TC0\n"sv, "TC0PX\n"sv, ""sv, "\n"sv, "TC\0P"sv, "TC0\n\n"sv})
        EXPECT_FALSE(parseFourCharacters(bad)) << bad;

    EXPECT_EQ(sysfs::parseLine("applesmc\n"), "applesmc");
    EXPECT_EQ(sysfs::parseLine("CPU Core 1"), "CPU Core 1");
    for (std::string_view bad : {""sv, "\n"sv, "a\nb"sv, "a\0b"sv}) EXPECT_FALSE(sysfs::parseLine(bad)) << bad;

    EXPECT_EQ(sysfs::parseDeviceTreeString("Fan 1\0"sv), "Fan 1");
    EXPECT_EQ(parseDeviceTreeKey("F0Ac\0"sv), "F0Ac");
    // Exactly one NUL must end the property, with text before it and none inside. "a\0b\0" holds
    // two strings, so neither parser picks one.
    for (std::string_view bad : {"F0Ac"sv, "\0"sv, ""sv, "a\0b\0"sv, "F0Ac\0\0"sv}) {
        EXPECT_FALSE(sysfs::parseDeviceTreeString(bad)) << bad;
        EXPECT_FALSE(parseDeviceTreeKey(bad)) << bad;
    }
    // These are well-formed strings, refused only for holding three and five characters; the
    // closing NUL does not count towards the four.
    EXPECT_FALSE(parseDeviceTreeKey("F0A\0"sv));
    EXPECT_FALSE(parseDeviceTreeKey("F0Acc\0"sv));
}

TEST(SMCDriverParseTest, ChannelFileNames) {
    EXPECT_EQ(parseChannelFileName("temp1_label", "temp", "_label"), 1);
    EXPECT_EQ(parseChannelFileName("temp42_label", "temp", "_label"), 42);
    // The prefix and suffix must match the whole name, and the number between them starts at 1 and
    // has no leading zero, so no two spellings give the same channel.
    for (const char* bad : {"temp_label", "temp0_label", "temp01_label", "temp1_input", "temp1a_label",
                            "temp12345_label", "xtemp1_label", "temp1_label~"})
        EXPECT_FALSE(parseChannelFileName(bad, "temp", "_label")) << bad;
}

// Decodes bytes as the SMC logic would.
std::optional<double> decode(Encoding encoding, const std::vector<std::uint8_t>& bytes) {
    helper::SmcValue value;
    value.dataType = std::string(encodedType(encoding));
    // The size comes from the encoding, not from the byte count, so the value is decoded under the
    // type and size that the encoding declares.
    value.dataSize = encodedSize(encoding);
    std::copy(bytes.begin(), bytes.end(), value.bytes.begin());
    return value.decodedValue();
}

TEST(SMCDriverParseTest, ReadingsAreReEncodedWithoutLoss) {
    struct Case {
        Encoding encoding;
        const char* text;
        std::optional<std::vector<std::uint8_t>> bytes;
    };
    // sp78 is degrees times 256, high byte first: 26500 gives 26.5 * 256 = 6784, or 1A 80. fpe2 is
    // rpm times 4: 16383 gives 65532, or FF FC, while 16384 would need a seventeenth bit. The flt
    // bytes are a float with its low byte first, so 50.0 (0x42480000) ends in 48 42.
    const Case cases[] = {
        {Encoding::sp78FromMillidegrees, "26500\n", std::vector<std::uint8_t>{0x1A, 0x80}},
        {Encoding::sp78FromMillidegrees, "-750\n", std::vector<std::uint8_t>{0xFF, 0x40}},
        {Encoding::sp78FromMillidegrees, "127750\n", std::vector<std::uint8_t>{0x7F, 0xC0}},
        {Encoding::sp78FromMillidegrees, "-128000\n", std::vector<std::uint8_t>{0x80, 0x00}},
        {Encoding::sp78FromMillidegrees, "128000\n", std::nullopt},   // beyond sp78
        {Encoding::sp78FromMillidegrees, "-128250\n", std::nullopt},
        {Encoding::sp78FromMillidegrees, "26510\n", std::nullopt},    // not a quarter degree
        {Encoding::sp78FromMillidegrees, "", std::nullopt},
        {Encoding::fpe2FromRpm, "2000\n", std::vector<std::uint8_t>{0x1F, 0x40}},
        {Encoding::fpe2FromRpm, "16383\n", std::vector<std::uint8_t>{0xFF, 0xFC}},
        {Encoding::fpe2FromRpm, "16384\n", std::nullopt},
        {Encoding::fpe2FromRpm, "-1\n", std::nullopt},
        {Encoding::fpe2FromRpm, "12a\n", std::nullopt},
        {Encoding::fltFromMillidegrees, "50000\n", std::vector<std::uint8_t>{0x00, 0x00, 0x48, 0x42}},
        {Encoding::fltFromMillidegrees, "-100000\n", std::vector<std::uint8_t>{0x00, 0x00, 0xC8, 0xC2}},
        {Encoding::fltFromRpm, "1250\n", std::vector<std::uint8_t>{0x00, 0x40, 0x9C, 0x44}},
        {Encoding::fltFromRpm, "-5\n", std::nullopt},
        {Encoding::fltFromRpm, "\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(encodedType(c.encoding)) + " " + c.text);
        const auto bytes = encodeReading(c.encoding, c.text);
        EXPECT_EQ(bytes, c.bytes);
        // Refused readings stop here: there are no bytes to decode, and text such as "12a" has no
        // integer to dereference below.
        if (!bytes) continue;
        // What the SMC logic decodes is exactly what the driver showed.
        const double shown = static_cast<double>(*sysfs::parseInteger(c.text));
        const auto decoded = decode(c.encoding, *bytes);
        // Negative sp78 is the exception: -750 encodes to FF 40, yet decoding gives no value.
        // Negative flt temperatures do decode.
        if (shown < 0 && c.encoding == Encoding::sp78FromMillidegrees) EXPECT_FALSE(decoded);
        else if (c.encoding == Encoding::fpe2FromRpm || c.encoding == Encoding::fltFromRpm) EXPECT_EQ(decoded, shown);
        else EXPECT_EQ(decoded, shown / 1000);
    }
}

TEST(SMCDriverParseTest, FltTemperatureIsTheNearestFloat) {
    // 45.123 has no exact float; the reading decodes to the float nearest to it.
    const auto bytes = encodeReading(Encoding::fltFromMillidegrees, "45123\n");
    ASSERT_TRUE(bytes);
    const auto decoded = decode(Encoding::fltFromMillidegrees, *bytes);
    ASSERT_TRUE(decoded);
    // The comparison is made in float because the decoded double is the widened float, which
    // differs from the double 45.123.
    EXPECT_EQ(static_cast<float>(*decoded), 45.123f);
}

// Values from 2147483648 to 4294967295 have 4294967296 subtracted, so 4294961796 becomes -5500, or
// -5.5 degrees.
TEST(SMCDriverParseTest, FltTemperaturePrintedUnsignedIsTheDriversNegative) {
    // Mainline macsmc_hwmon prints a negative reading as its 32-bit value taken unsigned.
    const std::pair<const char*, float> cases[] = {
        {"4294961796\n", -5.5f},           // -5500 millidegrees
        {"4294967295\n", -0.001f},         // -1
        {"2147483648\n", -2147483.648f},   // INT32_MIN
        {"2147483647\n", 2147483.647f},    // INT32_MAX: an ordinary positive
        {"4294967296\n", 4294967.296f},    // beyond 32 bits: not the driver's, decoded as printed
        {"-5500\n", -5.5f},                // a driver that prints the sign
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        const auto bytes = encodeReading(Encoding::fltFromMillidegrees, text);
        ASSERT_TRUE(bytes);
        const auto decoded = decode(Encoding::fltFromMillidegrees, *bytes);
        ASSERT_TRUE(decoded);
        // At this size floats lie 0.25 apart, so the INT32_MIN and INT32_MAX cases round to the
        // same magnitude and only the sign tells them apart.
        EXPECT_EQ(static_cast<float>(*decoded), expected);
    }
}

}  // namespace
}  // namespace orrery::platform::smc_linux
