// The Linux profiler's report: what BlueZ says, in the shape the report parser reads.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "helper/bluetooth/profiler_report.h"
#include "tools/bluez_profiler/bluez_report.h"

namespace orrery::bluez {
namespace {

TEST(BluezReport, ConnectedDevicesBecomeRecordsTheParserReads) {
    // The fields are path, address, name, alias, connected and Battery1 level. The three devices
    // cover an alias that differs from the name, a missing alias and level, and a device that is
    // not connected.
    std::vector<Device> devices = {
        // Listed out of path order on purpose.
        {"/org/bluez/hci0/dev_F8_4E_17_44_7E_39", "F8:4E:17:44:7E:39", "WH-1000XM4", "Anna\xE2\x80\x99s headset", true, 80},
        {"/org/bluez/hci0/dev_04_0C_CE_3C_D2_B8", "04:0C:CE:3C:D2:B8", "Mouse", std::nullopt, true, std::nullopt},
        {"/org/bluez/hci0/dev_A8_91_3D_5E_6F_70", "A8:91:3D:5E:6F:70", "Keyboard", "Keyboard", false, 12},
    };
    // The first argument lists the adapters as path and address. The devices' paths lie below the
    // adapter's, which places them under its controller.
    const std::string text = formatReport({{"/org/bluez/hci0", "F4:D4:88:6A:76:7A"}}, devices);
    const auto json = nlohmann::ordered_json::parse(text);
    const auto& controller = json.at("SPBluetoothDataType").at(0);
    EXPECT_EQ(controller.at("controller_properties").at("controller_address"), "F4:D4:88:6A:76:7A");
    const auto& connected = controller.at("device_connected");
    ASSERT_EQ(connected.size(), 2u);
    // Path order; the alias names the record, the name when there is no alias.
    EXPECT_EQ(connected.at(0).begin().key(), "Mouse");
    // The name WH-1000XM4 gives way to the alias. The escapes are the UTF-8 bytes of a curly
    // apostrophe and have to come through unchanged.
    EXPECT_EQ(connected.at(1).begin().key(), "Anna\xE2\x80\x99s headset");
    EXPECT_EQ(connected.at(1).begin().value().at("device_batteryLevelMain"), "80%");
    EXPECT_EQ(controller.at("device_not_connected").size(), 1u);

    // One entry from three devices: the mouse has no level, and the keyboard's 12 does not count
    // while it is not connected. The printed "80%" is read back as the number 80.
    EXPECT_EQ(helper::ProfilerReport::parse(text),
              (DeviceMap{{"f8-4e-17-44-7e-39", {{"batteryLevel", 80}}}}));
}

TEST(BluezReport, NothingKnownIsAReportWithoutConnectedDevices) {
    // With no adapters and no devices there is still one controller with an empty list of
    // connected devices, while the properties and the list of unconnected devices are left out.
    const auto json = nlohmann::ordered_json::parse(formatReport({}, {}));
    EXPECT_EQ(json, nlohmann::ordered_json::parse(R"({"SPBluetoothDataType": [{"device_connected": []}]})"));
}

TEST(BluezReport, NameThatIsNotUtf8IsRepaired) {
    // The byte FF cannot occur in UTF-8, and the JSON library by default throws when asked to
    // print such a string. The level survives because it is keyed by address, not by name. The
    // adapter list is empty here, yet the device is still reported.
    const std::string text =
        formatReport({}, {{"/org/bluez/hci0/dev_1", "AA:00:00:00:00:01", "Bad\xFFName", std::nullopt, true, 100}});
    EXPECT_EQ(helper::ProfilerReport::parse(text), (DeviceMap{{"aa-00-00-00-00-01", {{"batteryLevel", 100}}}}));
}

// Which level lands under which key, and what the helper then reads from it.
TEST(BluezReport, HeadphoneAndKernelLevelsBesideBattery1) {
    // The first three values are what the separate sources say about one device; an empty optional
    // means the source said nothing, so a level of 0 stays a real level.
    struct Case {
        const char* name;
        std::optional<std::uint8_t> battery1;
        std::optional<AapBatteries> aap;
        std::optional<std::uint8_t> hid;
        EntryMap entry;  // as the helper reads the record; empty: no entry
    };
    // Battery1 is 55 wherever it is given, and no other source uses that number, so a 55 in the
    // result shows that Battery1 was used. With only the left earpiece at 99, the result is that
    // one level: neither 55 nor made-up values for the right one and the case.
    const Case cases[] = {
        {"AAP earpieces and case replace Battery1", 55, AapBatteries{100, 97, 68, std::nullopt}, std::nullopt,
         {{"batteryLevelLeft", 100}, {"batteryLevelRight", 97}, {"batteryLevelCase", 68}}},
        {"one earpiece is enough to leave Battery1 out", 55, AapBatteries{99, std::nullopt, std::nullopt, std::nullopt},
         std::nullopt, {{"batteryLevelLeft", 99}}},
        {"AAP single body is the main level", 55, AapBatteries{std::nullopt, std::nullopt, std::nullopt, 93}, std::nullopt,
         {{"batteryLevel", 93}}},
        {"a frame with nothing present keeps Battery1", 55, AapBatteries{}, std::nullopt, {{"batteryLevel", 55}}},
        {"no AAP keeps Battery1", 55, std::nullopt, std::nullopt, {{"batteryLevel", 55}}},
        {"the kernel's HID battery ahead of Battery1", 55, std::nullopt, 54, {{"batteryLevel", 54}}},
        {"the kernel's HID battery alone", std::nullopt, std::nullopt, 0, {{"batteryLevel", 0}}},
        {"nothing known", std::nullopt, std::nullopt, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        Device d{"/org/bluez/hci0/dev_18_3F_70_72_C1_68", "18:3F:70:72:C1:68", "AirPods Pro", std::nullopt, true, c.battery1};
        d.aap = c.aap;
        d.hidBattery = c.hid;
        const std::string text = formatReport({}, {d});
        // A device without a level must be absent from the map, not present with an empty entry.
        const DeviceMap expected = c.entry.empty() ? DeviceMap{} : DeviceMap{{"18-3f-70-72-c1-68", c.entry}};
        EXPECT_EQ(helper::ProfilerReport::parse(text), expected) << c.name;
    }
    // Keys in the order the profiler writes them.
    Device d{"/org/bluez/hci0/dev_1", "AA:00:00:00:00:01", "Max", std::nullopt, true, std::nullopt};
    // Three different levels, so that swapped fields would show.
    d.aap = AapBatteries{100, 97, 68, std::nullopt};
    // The ordered type is needed: plain JSON would sort the keys by name, which is the very order
    // expected below, and the check would prove nothing.
    const auto record = nlohmann::ordered_json::parse(formatReport({}, {d})).at("SPBluetoothDataType").at(0).at("device_connected").at(0).at("Max");
    std::vector<std::string> keys;
    for (const auto& item : record.items()) keys.push_back(item.key());
    // The case comes before the earpieces although AapBatteries starts with the left one. The
    // exact list also shows that no main level is written beside them.
    EXPECT_EQ(keys, (std::vector<std::string>{"device_address", "device_batteryLevelCase", "device_batteryLevelLeft",
                                              "device_batteryLevelRight"}));
    EXPECT_EQ(record.at("device_batteryLevelLeft"), "100%");
}

}  // namespace
}  // namespace orrery::bluez
