// The client's table and JSON against replies shaped as the helper sends them, and its options.
#include "tools/client/client_output.h"

#include <gtest/gtest.h>

namespace orrery::client {
namespace {

using platform::ReplyDictionary;

// A complete fan entry with its three readings as integers. The type fans is what files it under
// the Fans heading, so the table tests change the type or leave fields out to reach other output.
EntryMap fan(const char* title, int value, int min, int max) {
    return {{"title", title}, {"type", "fans"}, {"unit", "rpm"}, {"value", value}, {"minvalue", min}, {"maxvalue", max}};
}
// A temperature entry, with no minimum or maximum. The unit text is carried as reply data only:
// the expected rows print °C, not this word.
EntryMap temperature(const char* title, double value) {
    return {{"title", title}, {"type", "temperature"}, {"unit", "celcius"}, {"value", value}};
}

TEST(SensorTable, FansThenTemperaturesAlignedInTheirUnits) {
    // The values exercise rounding to one decimal: 25.899993896484375 gives +25.9, 7.04 gives
    // +7.0, and 104.96 gives +105.0, which is one character wider than the rest and so sets the
    // width of the temperature numbers.
    const ReplyDictionary reply{
        {"F0Ac", fan("Left Side", 1200, 1200, 6000)},
        {"F1Ac", fan("Right Side", 12345, 1200, 6000)},
        {"TC0P", temperature("CPU Proximity", 25.899993896484375)},
        {"TG0P", temperature("GPU Proximity", 104.96)},
        {"Tp0i", temperature("Unknown", 7.04)},
        {"TZ9Z", temperature("Unknown", 48.0)},
    };
    // Both sections share one label column: the longest label, "Unknown (TZ9Z):", has 15
    // characters, and two spaces follow it. Numbers are then right-aligned within their own
    // section, five wide for fans and six for temperatures. The two sensors titled Unknown carry
    // their key, as their rows would otherwise differ only in the reading. TZ9Z precedes Tp0i,
    // though listed after it here, because Z sorts before p in byte order.
    EXPECT_EQ(formatSensorTable(reply),
              "Fans\n"
              "Left Side:        1200 rpm  (min = 1200 rpm, max = 6000 rpm)\n"
              "Right Side:      12345 rpm  (min = 1200 rpm, max = 6000 rpm)\n"
              "\n"
              "Temperatures\n"
              "CPU Proximity:    +25.9°C\n"
              "GPU Proximity:   +105.0°C\n"
              "Unknown (TZ9Z):   +48.0°C\n"
              "Unknown (Tp0i):    +7.0°C\n");
}

// Entries of another shape are still shown, never dropped; a value of the wrong kind reads "?".
TEST(SensorTable, OddEntriesAndEmptyReply) {
    EXPECT_EQ(formatSensorTable({}), "No sensors.\n");
    // The fan has text for its value and no maximum, and both print as "?" without a unit, while
    // 1200.6 rounds to 1201. The second entry has neither title nor type, so it goes under Other,
    // labelled by its key, with its fields written out as name=value.
    const ReplyDictionary reply{
        {"F0Ac", {{"title", "Left Side"}, {"type", "fans"}, {"value", "fast"}, {"minvalue", 1200.6}}},
        {"XY01", {{"a", 1}, {"b", true}}},
    };
    EXPECT_EQ(formatSensorTable(reply),
              "Fans\n"
              "Left Side:  ?  (min = 1201 rpm, max = ?)\n"
              "\n"
              "Other\n"
              "XY01:       a=1  b=true\n");
}

// A reading past the 64-bit range shows the nearest end of it; halves round away from zero.
TEST(SensorTable, ReadingsBeyondTheIntegerRangeShowTheNearestEnd) {
    // Converting a double outside the integer's range is undefined in C++, so the formatter has to
    // limit 1e300 and -1e300 before it converts them. The maximum of 2.5 becomes 3, the half that
    // rounds away from zero.
    const ReplyDictionary reply{
        {"F0Ac", {{"title", "Left Side"}, {"type", "fans"}, {"value", 1e300}, {"minvalue", -1e300}, {"maxvalue", 2.5}}},
    };
    const std::string table = formatSensorTable(reply);
    EXPECT_NE(table.find("9223372036854775807 rpm  (min = -9223372036854775808 rpm, max = 3 rpm)"), std::string::npos)
        << table;
    // The lower end of the range is about -9.22e18, so -1e19 lies just past it. This checks that
    // battery levels are limited in the same way as fan speeds.
    const ReplyDictionary batteries{{"aa-bb-cc-dd-ee-01", {{"batteryLevel", -1e19}, {"name", "Watch"}}}};
    EXPECT_NE(formatBluetoothTable(batteries).find("-9223372036854775808%"), std::string::npos);
}

// An empty sensor reply says which sensor source the helper misses, with its fix; found sources,
// the Bluetooth ones and a reply without getSources leave the bare line.
TEST(SensorTable, NoSensorsSaysWhatTheHelperMisses) {
    const EntryMap smcMissing{{"found", false}, {"detail", "looked for /sys/devices/platform/applesmc.768"},
                              {"fix", "no applesmc or macsmc_hwmon driver: this is not an Apple machine, or the driver is not loaded"}};
    // With no fix to offer, the reason falls back to the source's name and its detail in brackets.
    const EntryMap hidMissing{{"found", false}, {"detail", "no HID sensor services on Linux"}};
    const EntryMap found{{"found", true}, {"detail", "2409 keys"}};
    const EntryMap bluezMissing{{"found", false}, {"detail", "no system bus"}, {"fix", "start bluetoothd"}};
    // A missing smc is reported even when hid is found, and two reasons are joined by a semicolon
    // with smc first. Where a fix exists it stands alone, without the detail. In the fourth case
    // found is text instead of a boolean, which does not count as missing, so the bare line stays.
    const struct {
        ReplyDictionary sources;
        const char* text;
    } cases[] = {
        {{{"smc", smcMissing}, {"hid", found}, {"bluez", bluezMissing}},
         "No sensors: no applesmc or macsmc_hwmon driver: this is not an Apple machine, or the driver is not loaded\n"},
        {{{"smc", smcMissing}, {"hid", hidMissing}},
         "No sensors: no applesmc or macsmc_hwmon driver: this is not an Apple machine, or the driver is not loaded; "
         "hid not found (no HID sensor services on Linux)\n"},
        {{{"smc", found}, {"hid", found}, {"bluez", bluezMissing}}, "No sensors.\n"},
        {{{"smc", {{"found", "no"}}}}, "No sensors.\n"},
        {{}, "No sensors.\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatSensorTable({}, &c.sources), c.text);
    // With sensors, the sources change nothing.
    const ReplyDictionary reply{{"TC0P", temperature("CPU Proximity", 25.9)}};
    const ReplyDictionary sources{{"smc", smcMissing}};
    EXPECT_EQ(formatSensorTable(reply, &sources), formatSensorTable(reply));
}

TEST(Sources, OneLinePerSourceWithTheFixOfEachMissingOne) {
    // One source for each shape of line: found, missing with a fix, missing without one, and one
    // with no found field. The last prints "?" and its remaining fields, so a reply of unexpected
    // shape still shows up.
    const ReplyDictionary sources{
        {"aap", {{"found", true}, {"detail", "L2CAP sockets open"}}},
        {"smc", {{"found", false}, {"detail", "looked for applesmc"}, {"fix", "load the driver"}}},
        {"usbmuxd", {{"found", false}, {"detail", "no socket"}}},
        {"hid", {{"detail", "odd"}}},
    };
    // Unlike the sensor table's reason, a missing source shows its detail and its fix together.
    // Details start at column ten, which is "usbmuxd:" plus two spaces.
    EXPECT_EQ(formatSources(sources),
              "aap:      found: L2CAP sockets open\n"
              "hid:      ? detail=odd\n"
              "smc:      not found (looked for applesmc): load the driver\n"
              "usbmuxd:  not found (no socket)\n");
    EXPECT_EQ(formatSources({}), "The helper lists no data sources.\n");
}

TEST(BluetoothTable, NamesElseAddressesLevelsAndCharging) {
    // The third device has an empty name, which counts as no name, so its address is shown. The
    // last key is not an address and must come through unchanged instead of being rewritten with
    // colons and capitals.
    const ReplyDictionary reply{
        {"aa-bb-cc-dd-ee-01", {{"batteryLevelLeft", 80}, {"batteryLevelRight", 75}, {"batteryLevelCase", 40}}},
        {"aa-bb-cc-dd-ee-02", {{"batteryLevel", 64}, {"isCharging", true}, {"name", "Watch"}}},
        {"aa-bb-cc-dd-ee-03", {{"batteryLevel", 91}, {"isCharging", false}, {"name", ""}}},
        {"odd key", {{"batteryLevelCase", 5}}},
    };
    // Rows are ordered by the label shown, not by the key: Watch has the key ending in 02 yet
    // follows the address ending in 03, and capitals sort before the lower-case "odd key". A
    // device without isCharging says nothing about charging, which differs from "not charging".
    EXPECT_EQ(formatBluetoothTable(reply),
              "Bluetooth batteries\n"
              "AA:BB:CC:DD:EE:01:  left 80%  right 75%  case 40%\n"
              "AA:BB:CC:DD:EE:03:  91%  not charging\n"
              "Watch:              64%  charging\n"
              "odd key:            case 5%\n");
    EXPECT_EQ(formatBluetoothTable({}), "No Bluetooth batteries.\n");
}

TEST(Json, KeepsKindsAndEscapes) {
    const ReplyDictionary reply{
        {"F0Ac", {{"value", 1200}, {"title", "Left \"Side\""}}},
        {"TC0P", {{"value", 48.0}, {"ok", false}}},
    };
    // The double 48.0 keeps its decimal so that a reader can tell it from an integer such as 1200.
    // Fields come out in key order, title before value, although the reply above lists them the
    // other way round.
    EXPECT_EQ(formatJson(reply),
              "{\n  \"F0Ac\": {\"title\": \"Left \\\"Side\\\"\", \"value\": 1200},\n"
              "  \"TC0P\": {\"ok\": false, \"value\": 48.0}\n}\n");
    EXPECT_EQ(formatJson({}), "{}\n");
}

TEST(Arguments, AcceptedForms) {
    // With no format given, a single request prints JSON and a watched one prints the table. The
    // word after --watch is taken as the interval only if it is a number: in "--watch model" it is
    // the request, and the interval falls back to 2 seconds.
    const struct {
        std::vector<std::string_view> args;
        Request request;
        Format format;
        std::optional<double> watch;
    } cases[] = {
        {{"model"}, Request::Model, Format::Json, std::nullopt},
        {{"--table", "bt"}, Request::Bluetooth, Format::Table, std::nullopt},
        {{"bt", "--json"}, Request::Bluetooth, Format::Json, std::nullopt},
        {{"--watch", "model"}, Request::Model, Format::Table, 2.0},
        {{"--watch", "0.5", "bt"}, Request::Bluetooth, Format::Table, 0.5},
        {{"--json", "--watch=10", "model"}, Request::Model, Format::Json, 10.0},
        {{"--openmetrics", "bt"}, Request::Bluetooth, Format::OpenMetrics, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto parsed = parseArguments(c.args);
        // The streamed message is evaluated only when the assertion fails, so reading the error
        // text out of the variant cannot throw for an accepted case.
        ASSERT_TRUE(std::holds_alternative<Options>(parsed)) << std::get<std::string>(parsed);
        const auto& options = std::get<Options>(parsed);
        EXPECT_EQ(options.request, c.request);
        EXPECT_EQ(options.effectiveFormat(), c.format);
        EXPECT_EQ(options.watchSeconds, c.watch);
    }
    // Help and version are accepted without a request, which is otherwise required.
    EXPECT_TRUE(std::get<Options>(parseArguments({"--help"})).help);
    EXPECT_TRUE(std::get<Options>(parseArguments({"-h"})).help);
    EXPECT_TRUE(std::get<Options>(parseArguments({"--version"})).version);

    // The path holds a space to show that an argument is taken whole, as the shell passed it.
    const auto all = std::get<Options>(parseArguments({"--openmetrics", "--output", "/tmp/a b.prom", "all"}));
    EXPECT_TRUE(all.allRequests);
    EXPECT_EQ(all.outputFile, "/tmp/a b.prom");
    EXPECT_EQ(std::get<Options>(parseArguments({"--output=x.prom", "model", "--openmetrics"})).outputFile, "x.prom");
    EXPECT_FALSE(std::get<Options>(parseArguments({"--openmetrics", "model"})).allRequests);
    const auto doctor = std::get<Options>(parseArguments({"doctor"}));
    EXPECT_TRUE(doctor.doctor);
    EXPECT_FALSE(std::get<Options>(parseArguments({"model"})).doctor);
}

TEST(Arguments, UsageErrors) {
    // Beyond unknown or missing words, these fix which options go together: all and --output need
    // --openmetrics, --openmetrics excludes --watch and the other formats, and doctor takes no
    // format, no watch and no second request. The nan case matters because every ordered
    // comparison with it is false, so a check for "zero or less" alone would let it through.
    const std::vector<std::vector<std::string_view>> cases{
        {},
        {"--table"},
        {"sensors"},
        {"model", "bt"},
        {"--json", "--table", "model"},
        {"--watch", "0", "model"},
        {"--watch=-1", "model"},
        {"--watch=nan", "model"},
        {"--watch=", "model"},
        {"--verbose", "model"},
        {"all"},
        {"--table", "all"},
        {"--output", "x.prom", "model"},
        {"--openmetrics", "--output"},
        {"--openmetrics", "--output=", "model"},
        {"--openmetrics", "--watch", "model"},
        {"--openmetrics", "--json", "model"},
        {"--table", "--openmetrics", "model"},
        {"--table", "doctor"},
        {"--watch", "doctor"},
        {"doctor", "model"},
    };
    for (const auto& args : cases) {
        const auto parsed = parseArguments(args);
        // The first case has no arguments, and front() on an empty vector is undefined, hence the
        // substitute text.
        EXPECT_TRUE(std::holds_alternative<std::string>(parsed)) << (args.empty() ? "(none)" : args.front());
    }
}

}  // namespace
}  // namespace orrery::client
