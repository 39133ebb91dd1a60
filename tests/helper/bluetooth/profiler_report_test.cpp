// The report parser over captured reports and malformed input.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "helper/bluetooth/profiler_report.h"

namespace orrery::helper {
namespace {

// Binary mode hands the parser the bytes exactly as they are stored.
std::string fixture(const std::string& name) {
    std::ifstream in(std::string(ORRERY_SOURCE_DIR) + "/fixtures/bluetooth/" + name, std::ios::binary);
    // ASSERT_TRUE cannot be used in a function that returns a value. An unreadable file therefore
    // goes on as empty text, which parses to the empty map that some cases expect; this check is
    // what makes the test fail then.
    EXPECT_TRUE(in) << name;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Writes one device per line for failure messages. Values go through toDisplayString, so a level
// stored as text shows as "54" in quotes and the integer as 54.
std::string describe(const DeviceMap& map) {
    std::string out = "{";
    for (const auto& [key, entry] : map) {
        out += "\n  " + key + ": {";
        for (const auto& [field, value] : entry) out += field + "=" + toDisplayString(value) + " ";
        out += "}";
    }
    return out + "\n}";
}

// The file name serves twice: it finds the report under the fixtures folder and gives the test its
// name.
struct FixtureCase {
    const char* file;
    DeviceMap expected;
};

class ProfilerFixtures : public testing::TestWithParam<FixtureCase> {};

TEST_P(ProfilerFixtures, GivesTheDeviceMap) {
    // Parsing returns a plain map with no error beside it, so a refused report and one without
    // devices look the same here.
    const DeviceMap actual = ProfilerReport::parse(fixture(GetParam().file));
    EXPECT_EQ(actual, GetParam().expected) << describe(actual);
}

INSTANTIATE_TEST_SUITE_P(
    Reports, ProfilerFixtures,
    testing::Values(
        // AirPods carry three levels and no main level; the mouse without a level is left out, as
        // is the device that is not connected.
        FixtureCase{"01-airpods-magic-mouse-apple-mouse.json",
                    {{"18-3f-70-72-c1-68", {{"batteryLevelCase", 68}, {"batteryLevelLeft", 100}, {"batteryLevelRight", 97}}},
                     {"04-0c-ce-3c-d2-b8", {{"batteryLevel", 54}}}}},
        // The Sony headset reports its main level; with both levels "device_batteryLevel" wins.
        FixtureCase{"02-sony-main-keyboard-both-levels.json",
                    {{"f8-4e-17-44-7e-39", {{"batteryLevel", 100}}}, {"a8-91-3d-5e-6f-70", {{"batteryLevel", 75}}}}},
        // The low-energy twin has its own address, so both records stay.
        FixtureCase{"03-airpods-low-energy-twin-same-name.json",
                    {{"d2-ec-20-ee-10-01", {{"batteryLevelCase", 100}}},
                     {"30-d8-75-1f-20-02", {{"batteryLevelLeft", 79}, {"batteryLevelRight", 81}}}}},
        FixtureCase{"04-controller-only-no-devices.json", {}},
        // "100 %" reads 100, " 42%" reads 42, "abc" reads 0, "-5%" reads -5; records with a nested
        // or numeric property, without an address, or without keys are skipped; a record with two
        // keys is read under its first one.
        FixtureCase{"05-odd-values.json",
                    {{"redacted", {{"batteryLevel", 100}}},
                     {"aa-bb-cc-dd-ee-01", {{"batteryLevel", 42}}},
                     {"aa-bb-cc-dd-ee-02", {{"batteryLevel", 0}}},
                     {"aa-bb-cc-dd-ee-03", {{"batteryLevel", -5}}},
                     {"aa-bb-cc-dd-ee-05", {{"batteryLevel", 10}}}}},
        // One element that is not an object empties the whole result.
        FixtureCase{"06-connected-list-holds-a-string.json", {}},
        FixtureCase{"07-truncated.json", {}},
        FixtureCase{"08-not-json.txt", {}}),
    [](const testing::TestParamInfo<FixtureCase>& param) {
        // Test names may hold letters, digits and underscores, so the name is cut at the first dot
        // and its hyphens are replaced: "07-truncated.json" becomes "f07_truncated". Names must be
        // unique within the suite, so two files may not differ in their extension alone.
        std::string name = param.param.file;
        name = name.substr(0, name.find('.'));
        for (char& c : name)
            if (c == '-') c = '_';
        return "f" + name;
    });

// Wraps the given text as the connected list of the first controller. The text goes in unchecked,
// so a caller can pass a list, an object or broken JSON.
std::string report(const std::string& connected) {
    return R"({"SPBluetoothDataType": [{"device_connected": )" + connected + "}]}";
}

struct InlineCase {
    const char* name;
    std::string text;
    DeviceMap expected;
};

// A wrong shape on the way to the connected list gives an empty map, and so does text that is not
// valid JSON as a whole, even if the part before the error is complete, as with the trailing "x".
// Inside a well-formed list an unusable record is left out.
TEST(ProfilerOutput, ShapesAndRecords) {
    // Two rules are easy to lose here. A later record with the same key replaces the earlier one
    // whole, so the case level 9 is gone and not merged; the two addresses match only once
    // lower-cased. And the first key is the first in the text, so "Zed" is read although "Abe"
    // sorts before it, which a parser that sorts object members would get wrong.
    const std::vector<InlineCase> cases = {
        {"empty input", "", {}},
        {"root is an array", "[]", {}},
        {"report member is an object", R"({"SPBluetoothDataType": {}})", {}},
        {"report array is empty", R"({"SPBluetoothDataType": []})", {}},
        {"first controller is not an object", R"({"SPBluetoothDataType": [1, {"device_connected": []}]})", {}},
        {"connected list is an object", report(R"({"a": {}})"), {}},
        {"connected list is empty", report("[]"), {}},
        {"only the first controller counts",
         R"({"SPBluetoothDataType": [{}, {"device_connected": [{"M": {"device_address": "AA:00:00:00:00:01", "device_batteryLevelMain": "5%"}}]}]})",
         {}},
        {"levels of left and right only",
         report(R"([{"Buds": {"device_address": "AA:00:00:00:00:01", "device_batteryLevelLeft": "40%", "device_batteryLevelRight": "45%"}}])"),
         {{"aa-00-00-00-00-01", {{"batteryLevelLeft", 40}, {"batteryLevelRight", 45}}}}},
        {"later duplicate address replaces the earlier one",
         report(R"([{"A": {"device_address": "AA:00:00:00:00:01", "device_batteryLevelMain": "5%", "device_batteryLevelCase": "9%"}},
                    {"B": {"device_address": "aa:00:00:00:00:01", "device_batteryLevelMain": "6%"}}])"),
         {{"aa-00-00-00-00-01", {{"batteryLevel", 6}}}}},
        {"first key in document order, not in sorted order",
         report(R"([{"Zed": {"device_address": "AA:00:00:00:00:02", "device_batteryLevelMain": "7%"},
                     "Abe": {"device_address": "AA:00:00:00:00:03", "device_batteryLevelMain": "8%"}}])"),
         {{"aa-00-00-00-00-02", {{"batteryLevel", 7}}}}},
        {"first key's value is not an object",
         report(R"([{"Zed": "x", "Abe": {"device_address": "AA:00:00:00:00:03", "device_batteryLevelMain": "8%"}}])"), {}},
        {"a null property skips the record",
         report(R"([{"N": {"device_address": "AA:00:00:00:00:04", "device_batteryLevelMain": "8%", "device_x": null}}])"), {}},
        {"address only, no level", report(R"([{"N": {"device_address": "AA:00:00:00:00:04"}}])"), {}},
        {"name with a curly apostrophe and a superscript",
         report("[{\"Anna\xE2\x80\x99s Beats\xC2\xB3\": {\"device_address\": \"AA:00:00:00:00:05\", \"device_batteryLevelMain\": \"77%\"}}]"),
         {{"aa-00-00-00-00-05", {{"batteryLevel", 77}}}}},
        {"invalid UTF-8 in a string", report("[{\"A\xFF\": {\"device_address\": \"AA:00:00:00:00:06\", \"device_batteryLevelMain\": \"1%\"}}]"), {}},
        {"huge number elsewhere in the report",
         R"({"x": 1e999999, "SPBluetoothDataType": [{"device_connected": []}]})", {}},
        {"huge integer elsewhere in the report is harmless",
         R"({"x": 123456789012345678901234567890, "SPBluetoothDataType": [{"device_connected": [{"M": {"device_address": "AA:00:00:00:00:07", "device_batteryLevelMain": "3%"}}]}]})",
         {{"aa-00-00-00-00-07", {{"batteryLevel", 3}}}}},
        {"trailing garbage", report("[]") + "x", {}},
    };
    for (const auto& c : cases) {
        const DeviceMap actual = ProfilerReport::parse(c.text);
        // All the cases share one test, so the name in the message tells which one failed, and
        // EXPECT lets the rest still run.
        EXPECT_EQ(actual, c.expected) << c.name << ": " << describe(actual);
    }
}

TEST(ProfilerOutput, DeepNestingIsRefusedWithoutExhaustingTheStack) {
    // A parser that calls itself for each level would run out of stack on a million brackets. The
    // brackets are balanced and a good report follows them, so an empty result shows that the
    // whole text is refused, not just the member "x".
    const std::string deep = R"({"x": )" + std::string(1'000'000, '[') + std::string(1'000'000, ']') +
                             R"(, "SPBluetoothDataType": [{"device_connected": [{"M": {"device_address": "AA:00:00:00:00:01", "device_batteryLevelMain": "5%"}}]}]})";
    EXPECT_TRUE(ProfilerReport::parse(deep).empty());
    // Unbalanced: only opening brackets.
    EXPECT_TRUE(ProfilerReport::parse(std::string(1'000'000, '{')).empty());
    // Nesting up to the limit is an ordinary report; brackets inside strings do not count.
    const int depth = ProfilerReport::kMaxNesting - 6;
    // The brackets in "y" are never closed. If they were counted, they would add to the depth of
    // everything after them, including the device that the test expects to find.
    const std::string fine = R"({"x": )" + std::string(depth, '[') + std::string(depth, ']') +
                             R"(, "y": "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[",)"
                             R"( "SPBluetoothDataType": [{"device_connected": [{"M": {"device_address": "AA:00:00:00:00:01", "device_batteryLevelMain": "5%"}}]}]})";
    EXPECT_EQ(ProfilerReport::parse(fine), (DeviceMap{{"aa-00-00-00-00-01", {{"batteryLevel", 5}}}}));
}

// An address holding what D-Bus refuses still keys its device, with U+FFFD in its place: the key
// goes out in every Bluetooth reply, which one refused character would otherwise fail.
TEST(ProfilerOutput, KeysAreMadeValidForDbus) {
    const auto devices = ProfilerReport::parse(report(
        R"([{"Mouse": {"device_address": "AA:00:00:00:00:01", "device_batteryLevelMain": "50%"}},)"
        R"( {"Odd": {"device_address": "AA:00:00:00:00:02\ufffe", "device_batteryLevelMain": "40%"}}])"));
    const DeviceMap expected = {
        {"aa-00-00-00-00-01", {{"batteryLevel", 50}}},
        {"aa-00-00-00-00-02\xEF\xBF\xBD", {{"batteryLevel", 40}}},
    };
    EXPECT_EQ(devices, expected);
}

// Builds its own input so that both the number of devices and the level of each are known: record
// n has n as the last three bytes of its address and n % 101 as its level.
TEST(ProfilerOutput, TenMegabyteReport) {
    std::string records;
    int count = 0;
    // The shift binds tighter than the comparison, so the loop runs until the text reaches 10 *
    // 1048576 bytes.
    while (records.size() < 10u << 20) {
        // Six pairs of hex digits and five colons make 17 characters, plus the terminating NUL.
        char address[18];
        // Three bytes of the counter allow 16777216 different addresses. A record is over 100
        // bytes long, so the loop ends long before they repeat; a repeat would replace an earlier
        // device and break the size check.
        std::snprintf(address, sizeof address, "AA:BB:CC:%02X:%02X:%02X", (count >> 16) & 0xFF, (count >> 8) & 0xFF, count & 0xFF);
        // The comma goes before a record, not after it, since JSON allows none after the last
        // element.
        if (count > 0) records += ",";
        records += std::string(R"({"Device": {"device_address": ")") + address +
                   R"(", "device_batteryLevelMain": ")" + std::to_string(count % 101) +
                   R"(%", "device_firmwareVersion": "1.2.3", "device_minorType": "Mouse"}})";
        ++count;
    }
    const DeviceMap devices = ProfilerReport::parse(report("[" + records + "]"));
    // Stops the test on a mismatch, because at() below throws for a missing key.
    ASSERT_EQ(devices.size(), static_cast<std::size_t>(count));
    EXPECT_EQ(devices.at("aa-bb-cc-00-00-00").at("batteryLevel"), Value(0));
    EXPECT_EQ(devices.at("aa-bb-cc-00-00-65").at("batteryLevel"), Value(0));  // 101 % 101
    // The end of the key is the record number in hexadecimal: 64 is record 100, which has the
    // highest level the remainder can give.
    EXPECT_EQ(devices.at("aa-bb-cc-00-00-64").at("batteryLevel"), Value(100));
}

// Leading white space is skipped, then one sign may follow, then digits are read up to the first
// other character: "100 %" gives 100 and "1.9" gives 1. Without a digit right after the sign the
// result is 0, as for "- 5" and "+-5". Numbers too large for 64 bits stop at the nearest end of
// the range.
TEST(IntegerValue, ReadsLeadingNumber) {
    // The negative range reaches one further than the positive one: 9223372036854775808 is held to
    // INT64_MAX, while the same digits with a minus sign are exactly INT64_MIN. Code that builds
    // the positive number first and then negates it has to allow for that.
    const std::vector<std::pair<std::string, std::int64_t>> cases = {
        {"85%", 85},
        {"100%", 100},
        {"100 %", 100},
        {"  \t\n42", 42},
        {"+7%", 7},
        {"-5%", -5},
        {"007", 7},
        {"abc", 0},
        {"", 0},
        {"%85", 0},
        {"- 5", 0},
        {"+-5", 0},
        {"1.9", 1},
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", INT64_MAX},
        {"99999999999999999999999%", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"-99999999999999999999999", INT64_MIN},
    };
    // The quotes in the message make an empty text or leading blanks visible.
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(ProfilerReport::integerValue(text), expected) << '"' << text << '"';
}

}  // namespace
}  // namespace orrery::helper
