// The OpenMetrics text of replies shaped as the helper sends them: families, labels as the tables
// name the rows, escaping, numbers the format has words for, and fields that are absent or odd.
#include "tools/client/openmetrics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orrery::client {
namespace {

using platform::ReplyDictionary;

// The whole text is compared, not fragments, so the order of families, the header lines of each
// and the closing end marker are fixed here. A change in wording or order in the formatter has to
// be made in this literal too.
TEST(OpenMetricsText, SensorsAndBatteriesInTheTablesOrderWithUnitsAndEof) {
    // The rows mix integer and real values, and both print in the shortest form: 48.5 stays 48.5,
    // while 6000.0 becomes 6000. TZ9Z, titled Unknown, gets its key added to the sensor label,
    // giving "Unknown (TZ9Z)", so that untitled sensors can be told apart. XY01 has none of the
    // fields a row needs and must leave no trace in the output.
    const ReplyDictionary model{
        {"TC0P", {{"title", "CPU Proximity"}, {"type", "temperature"}, {"value", 48.5}}},
        {"TZ9Z", {{"title", "Unknown"}, {"type", "temperature"}, {"value", 7}}},
        {"F0Ac", {{"title", "Left Side"}, {"type", "fans"}, {"value", 1200}, {"minvalue", 1200}, {"maxvalue", 6000.0}}},
        {"XY01", {{"a", 1}}},
    };
    // The second device has no name, so its address, turned from dashes and lower case into colons
    // and capitals, serves as the device label as well. It comes out ahead of Watch although it is
    // listed after it. It also lacks isCharging, which is why the charging family below holds a
    // sample for Watch alone.
    const ReplyDictionary bluetooth{
        {"aa-bb-cc-dd-ee-02", {{"batteryLevel", 64}, {"isCharging", true}, {"name", "Watch"}}},
        {"18-3f-70-72-c1-68", {{"batteryLevelLeft", 80}, {"batteryLevelRight", 70}, {"batteryLevelCase", 50}}},
    };
    // Samples are grouped by family, not by row: the one fan appears three times, under speed,
    // minimum and maximum. The up and charging families hold a 0 or 1 and carry no unit line.
    EXPECT_EQ(formatOpenMetrics({&model, &bluetooth, true}),
              "# HELP orrery_up Whether the Orrery helper answered (1) or not (0).\n"
              "# TYPE orrery_up gauge\n"
              "orrery_up 1\n"
              "# HELP orrery_temperature_celsius Temperature of a sensor read by the Orrery helper.\n"
              "# TYPE orrery_temperature_celsius gauge\n"
              "# UNIT orrery_temperature_celsius celsius\n"
              "orrery_temperature_celsius{sensor=\"CPU Proximity\",key=\"TC0P\"} 48.5\n"
              "orrery_temperature_celsius{sensor=\"Unknown (TZ9Z)\",key=\"TZ9Z\"} 7\n"
              "# HELP orrery_fan_speed_rpm Speed of a fan read by the Orrery helper.\n"
              "# TYPE orrery_fan_speed_rpm gauge\n"
              "# UNIT orrery_fan_speed_rpm rpm\n"
              "orrery_fan_speed_rpm{fan=\"Left Side\",key=\"F0Ac\"} 1200\n"
              "# HELP orrery_fan_min_speed_rpm Lowest speed the fan is set to run at.\n"
              "# TYPE orrery_fan_min_speed_rpm gauge\n"
              "# UNIT orrery_fan_min_speed_rpm rpm\n"
              "orrery_fan_min_speed_rpm{fan=\"Left Side\",key=\"F0Ac\"} 1200\n"
              "# HELP orrery_fan_max_speed_rpm Highest speed the fan can run at.\n"
              "# TYPE orrery_fan_max_speed_rpm gauge\n"
              "# UNIT orrery_fan_max_speed_rpm rpm\n"
              "orrery_fan_max_speed_rpm{fan=\"Left Side\",key=\"F0Ac\"} 6000\n"
              "# HELP orrery_battery_level_percent Battery level of a Bluetooth device, iPhone or Apple Watch, "
              "per part (main, left, right, case).\n"
              "# TYPE orrery_battery_level_percent gauge\n"
              "# UNIT orrery_battery_level_percent percent\n"
              "orrery_battery_level_percent{device=\"18:3F:70:72:C1:68\",address=\"18:3F:70:72:C1:68\",part=\"left\"} 80\n"
              "orrery_battery_level_percent{device=\"18:3F:70:72:C1:68\",address=\"18:3F:70:72:C1:68\",part=\"right\"} 70\n"
              "orrery_battery_level_percent{device=\"18:3F:70:72:C1:68\",address=\"18:3F:70:72:C1:68\",part=\"case\"} 50\n"
              "orrery_battery_level_percent{device=\"Watch\",address=\"AA:BB:CC:DD:EE:02\",part=\"main\"} 64\n"
              "# HELP orrery_battery_charging Whether the device is charging (1) or not (0).\n"
              "# TYPE orrery_battery_charging gauge\n"
              "orrery_battery_charging{device=\"Watch\",address=\"AA:BB:CC:DD:EE:02\"} 1\n"
              "# EOF\n");
}

// orrery_up is there without any reply; a family without a sample is left out, so a model-only
// scrape has no battery families and an empty reply has only orrery_up.
TEST(OpenMetricsText, DownEmptyAndOneSided) {
    const std::string down = formatOpenMetrics({nullptr, nullptr, false});
    EXPECT_EQ(down,
              "# HELP orrery_up Whether the Orrery helper answered (1) or not (0).\n"
              "# TYPE orrery_up gauge\n"
              "orrery_up 0\n"
              "# EOF\n");
    // Dictionaries that are present but empty are a different input from the null pointers above,
    // yet both must yield no family beyond orrery_up. The value 1 comes from the flag, not from
    // the replies having content.
    const ReplyDictionary empty;
    EXPECT_EQ(formatOpenMetrics({&empty, &empty, true}), "# HELP orrery_up Whether the Orrery helper answered (1) or not (0).\n"
                                                         "# TYPE orrery_up gauge\n"
                                                         "orrery_up 1\n"
                                                         "# EOF\n");
    const ReplyDictionary bluetooth{{"aa-bb-cc-dd-ee-02", {{"batteryLevel", 64}, {"name", "Watch"}}}};
    const std::string text = formatOpenMetrics({nullptr, &bluetooth, true});
    // A null model next to a real Bluetooth reply must drop the sensor families, headers included;
    // searching for the bare family name covers the header lines too.
    EXPECT_EQ(text.find("orrery_temperature_celsius"), std::string::npos) << text;
    EXPECT_EQ(text.find("orrery_battery_charging"), std::string::npos) << "no isCharging, no sample: " << text;
    // The end marker must follow the battery sample directly, which rules out an empty family
    // header between them.
    EXPECT_NE(text.find("part=\"main\"} 64\n# EOF\n"), std::string::npos) << text;
}

TEST(OpenMetricsText, LabelValuesEscapedNamesOtherwiseKept) {
    // Backslash, double quote and newline are the characters that change; tab, carriage return and
    // multi-byte UTF-8 pass through. A backslash followed by the letter n becomes two backslashes
    // and n, so it stays distinct from a real newline, which becomes one backslash and n. Escaping
    // newlines before backslashes in separate passes would double the backslash just added and
    // break the mixed case.
    const struct {
        std::string value;
        std::string escaped;
    } cases[] = {
        {"plain", "plain"},
        {"Anna’s \"Pods\"", "Anna’s \\\"Pods\\\""},
        {"back\\slash", "back\\\\slash"},
        {"two\nlines", "two\\nlines"},
        {"\\n is not a newline", "\\\\n is not a newline"},
        {"\"\\\n", "\\\"\\\\\\n"},
        {"Gerät Ω 温度 🎧", "Gerät Ω 温度 🎧"},
        {"tab\tand\rreturn", "tab\tand\rreturn"},
        {"", ""},
    };
    // Each value is checked twice, once through the escaping function alone and once as a device
    // name in the full text, so a formatter that forgot to escape, or did it twice, would fail
    // here.
    for (const auto& c : cases) {
        EXPECT_EQ(escapeLabelValue(c.value), c.escaped) << c.value;
        const ReplyDictionary bluetooth{{"aa-bb-cc-dd-ee-02", {{"batteryLevel", 5}, {"name", c.value}}}};
        const std::string text = formatOpenMetrics({nullptr, &bluetooth, true});
        // An empty name falls back to the address, as in the table.
        const std::string device = c.value.empty() ? "AA:BB:CC:DD:EE:02" : c.escaped;
        EXPECT_NE(text.find("orrery_battery_level_percent{device=\"" + device + "\",address=\"AA:BB:CC:DD:EE:02\",part=\"main\"} 5\n"),
                  std::string::npos)
            << text;
    }
    // The key is a label value as well and needs the same escaping as the title: T, quote,
    // backslash, 1 comes out with a backslash before the quote and the backslash doubled.
    const ReplyDictionary model{{"T\"\\1", {{"title", "a\nb"}, {"type", "temperature"}, {"value", 1}}}};
    EXPECT_NE(formatOpenMetrics({&model, nullptr, true}).find("{sensor=\"a\\nb\",key=\"T\\\"\\\\1\"} 1\n"), std::string::npos);
}

TEST(OpenMetricsText, NumbersAsTheFormatWritesThem) {
    const double inf = std::numeric_limits<double>::infinity();
    // Whole reals lose their decimal point and 0.1 keeps its short form. The largest 64-bit
    // integer must print exactly: taken through a double it would round to 9223372036854775808.
    // Strings and booleans are not numbers here, so even true gives no sample instead of 1.
    const struct {
        Value value;
        const char* text;  // null: no sample
    } cases[] = {
        {Value(48.0), "48"},
        {Value(25.899993896484375), "25.899993896484375"},
        {Value(0.1), "0.1"},
        {Value(-3.5), "-3.5"},
        {Value(1e300), "1e+300"},
        {Value(std::nan("")), "NaN"},
        {Value(inf), "+Inf"},
        {Value(-inf), "-Inf"},
        {Value(std::int64_t{9223372036854775807}), "9223372036854775807"},
        {Value(std::int64_t{-12}), "-12"},
        {Value("hot"), nullptr},
        {Value(true), nullptr},
    };
    for (const auto& c : cases) {
        const ReplyDictionary model{{"TC0P", {{"title", "CPU"}, {"type", "temperature"}, {"value", c.value}}}};
        const std::string text = formatOpenMetrics({&model, nullptr, true});
        if (c.text == nullptr) {
            EXPECT_EQ(text.find("orrery_temperature_celsius"), std::string::npos) << toDisplayString(c.value) << ": " << text;
        } else {
            // The newline after the number makes the match exact; without it, an expected 48 would
            // also be found in 48.5.
            EXPECT_NE(text.find(std::string("orrery_temperature_celsius{sensor=\"CPU\",key=\"TC0P\"} ") + c.text + "\n"),
                      std::string::npos)
                << text;
        }
    }
    // Absent fields: a fan without minimum or maximum gives only its speed; without any, nothing.
    const ReplyDictionary fans{
        {"F0Ac", {{"title", "Left"}, {"type", "fans"}, {"value", 1300}}},
        {"F1Ac", {{"title", "Right"}, {"type", "fans"}}},
    };
    const std::string text = formatOpenMetrics({&fans, nullptr, true});
    EXPECT_NE(text.find("orrery_fan_speed_rpm{fan=\"Left\",key=\"F0Ac\"} 1300\n"), std::string::npos) << text;
    // The search is for the key, not for one family, so the fan without a value must be missing
    // from the speed, minimum and maximum families alike.
    EXPECT_EQ(text.find("F1Ac"), std::string::npos) << text;
    EXPECT_EQ(text.find("orrery_fan_min_speed_rpm"), std::string::npos) << text;
    // A charging field that is not a boolean gives no sample.
    const ReplyDictionary odd{{"aa-bb-cc-dd-ee-02", {{"isCharging", 1}, {"name", "Watch"}}}};
    EXPECT_EQ(formatOpenMetrics({nullptr, &odd, true}).find("orrery_battery_charging"), std::string::npos);
}

}  // namespace
}  // namespace orrery::client
