// The kernel's HID batteries: names and capacities, and a fake power-supply folder laid out as the
// kernel lays it out.
#include <gtest/gtest.h>


#include <fstream>

#include "tools/bluez_profiler/power_supply.h"
#include "tests/support/temporary_folder.h"

namespace orrery::bluez {
namespace {

namespace fs = std::filesystem;

TEST(PowerSupplyName, HidBatteriesOnly) {
    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
        {"hid-04:0c:ce:3c:d2:b8-battery", "04:0c:ce:3c:d2:b8"},
        {"hid-04:0c:ce:3c:d2:b8-battery-2", "04:0c:ce:3c:d2:b8"},  // newer kernels: report id
        {"hid-04:0C:CE:3C:D2:B8-battery", std::nullopt},           // the kernel writes lower case
        {"hid-04:0c:ce:3c:d2:b8-battery-", std::nullopt},
        {"hid-04:0c:ce:3c:d2:b8-battery-x", std::nullopt},
        {"hid-04:0c:ce:3c:d2-battery", std::nullopt},
        {"hid-0003:046D:C52B.0003-battery", std::nullopt},  // a USB device names itself otherwise
        {"hid-04-0c-ce-3c-d2-b8-battery", std::nullopt},
        {"BAT0", std::nullopt},
        {"hid-", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [name, address] : cases) EXPECT_EQ(hidBatteryAddress(name), address) << name;
}

TEST(PowerSupplyCapacity, PercentOnly) {
    const std::pair<std::string_view, std::optional<std::uint8_t>> cases[] = {
        {"54\n", 54}, {"0\n", 0}, {"100\n", 100}, {"7", 7}, {"101\n", std::nullopt}, {"-1\n", std::nullopt},
        {"", std::nullopt}, {"\n", std::nullopt}, {"5 4\n", std::nullopt}, {"54\n\n", std::nullopt}, {"0054\n", std::nullopt},
    };
    for (const auto& [text, capacity] : cases) EXPECT_EQ(parseCapacity(text), capacity) << text;
}

class PowerSupplyTree : public testing::Test {
protected:
    // One power supply with the files the kernel's HID driver gives it.
    void supply(const std::string& name, const std::optional<std::string>& capacity, const std::string& model = "Magic Mouse") {
        const fs::path dir = root / name;
        fs::create_directories(dir);
        if (capacity) std::ofstream(dir / "capacity") << *capacity;
        std::ofstream(dir / "status") << "Discharging\n";
        std::ofstream(dir / "model_name") << model << "\n";
        std::ofstream(dir / "scope") << "Device\n";
    }

    orrery::test::TemporaryFolder folder{"orrery-power-supply"};
    const fs::path root = folder.path();
};

TEST_F(PowerSupplyTree, HidBatteriesByAddress) {
    supply("hid-04:0c:ce:3c:d2:b8-battery", "54\n");
    supply("hid-a8:91:3d:5e:6f:70-battery-3", "77\n", "Magic Keyboard");
    supply("hid-a8:91:3d:5e:6f:70-battery-7", "10\n", "Magic Keyboard");  // the second battery of one device
    supply("hid-70:cd:60:11:22:33-battery", std::nullopt);                 // not reported yet
    supply("hid-f0:99:b6:00:00:01-battery", std::string(1000, '9'));     // nonsense is skipped
    supply("BAT0", "88\n", "Laptop");
    supply("AC", std::nullopt, "Mains");
    EXPECT_EQ(readHidBatteries(root),
              (std::map<std::string, std::uint8_t>{{"04:0c:ce:3c:d2:b8", 54}, {"a8:91:3d:5e:6f:70", 77}}));
}

TEST_F(PowerSupplyTree, MissingFolderHasNoBatteries) {
    EXPECT_TRUE(readHidBatteries(root / "absent").empty());
    EXPECT_TRUE(readHidBatteries(root).empty());
}

}  // namespace
}  // namespace orrery::bluez
