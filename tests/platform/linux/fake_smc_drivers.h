// Fake SMC drivers for the Linux client tests, built in a temporary root from a machine file: the
// applesmc driver (its hwmon files, and the cursor files that follow each write of `key_at_index`)
// and the macsmc_hwmon driver with its device tree, in the layouts the kernels produce.
#pragma once

#include <bit>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <variant>

#include "helper/smc/smc.h"
#include "platform/linux/smc_client.h"
#include "platform/sim/machine.h"
#include "platform/sim/smc_client.h"
#include "tests/support/machine_files.h"
#include "tests/support/sim_rig.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/test_files.h"

namespace orrery::platform::smc_linux::fakes {

namespace fs = std::filesystem;

using test::writeText;

// Writes a file that cannot be read: a directory in its place.
inline void unreadable(const fs::path& file) {
    fs::remove_all(file);
    fs::create_directories(file);
}

// A scoped temporary folder for one fake driver tree.
struct TempRoot : test::TemporaryFolder {
    TempRoot() : test::TemporaryFolder("orrery-smc") {}
};

inline const sim::Machine& macBookPro11_1() {
    static const sim::Machine machine = test::fixtureMachine("MacBookPro11,1");
    return machine;
}

inline std::uint16_t raw16(const sim::SmcKey& k) { return static_cast<std::uint16_t>(k.bytes[0] << 8 | k.bytes[1]); }

// The applesmc driver of a machine file's controller, below `root`.
class FakeAppleSMC : public SysfsAccess {
public:
    FakeAppleSMC(const fs::path& root, const sim::Machine& machine, bool withCursor)
        : keys_(machine.smc->keys), failing_(machine.smc->failingKeys) {
        device_ = root / "sys/devices/platform/applesmc.768";
        fs::create_directories(device_);
        writeText(root / "sys/class/hwmon/hwmon0/name", "coretemp\n");  // another driver, found first
        fs::create_directories(root / "sys/class/hwmon/hwmon1");
        fs::create_symlink("../../../devices/platform/applesmc.768", root / "sys/class/hwmon/hwmon1/device");
        writeText(device_ / "name", "applesmc\n");
        int temp = 0;
        for (const auto& k : keys_) {
            if (k.key[0] == 'T' && k.type == "sp78") {
                const std::string channel = "temp" + std::to_string(++temp);
                writeText(device_ / (channel + "_label"), k.key + "\n");
                if (failing_.contains(k.key)) unreadable(device_ / (channel + "_input"));
                else writeText(device_ / (channel + "_input"), std::to_string(250 * (static_cast<std::int16_t>(raw16(k)) >> 6)) + "\n");
            }
            if (k.key[0] == 'F' && k.type == "fpe2" && k.key[1] >= '0' && k.key[1] <= '9') {
                const std::string fan = "fan" + std::to_string(k.key[1] - '0' + 1);
                const std::string part = k.key.substr(2);
                const char* file = part == "Ac" ? "_input" : part == "Mn" ? "_min" : part == "Mx" ? "_max" : nullptr;
                if (file) writeText(device_ / (fan + file), std::to_string(raw16(k) >> 2) + "\n");
            }
        }
        if (withCursor) {
            writeText(device_ / "key_count", std::to_string(keys_.size()) + "\n");
            writeText(device_ / "key_at_index", "0\n");
            moveCursor(0);
        }
    }

    const fs::path& device() const { return device_; }

    using SysfsAccess::read;
    std::optional<std::string> read(const fs::path& file, std::size_t maxBytes) override {
        auto text = files_.read(file, maxBytes);
        if (file == device_ / "key_at_index_data" && afterDataRead) afterDataRead(*this);
        return text;
    }

    bool write(const fs::path& file, std::string_view text) override {
        if (file != device_ / "key_at_index") return files_.write(file, text);
        const auto index = sysfs::parseInteger(text);
        if (!index || *index < 0 || static_cast<std::size_t>(*index) >= keys_.size()) return false;
        ++cursorWrites;
        moveCursor(static_cast<std::size_t>(*index));
        return files_.write(file, text);
    }

    void moveCursor(std::size_t index) {
        const auto& k = keys_[index];
        writeText(device_ / "key_at_index_name", k.key + "\n");
        writeText(device_ / "key_at_index_type", k.type + "\n");
        writeText(device_ / "key_at_index_data_length", std::to_string(k.bytes.size()) + "\n");
        if (failing_.contains(k.key)) unreadable(device_ / "key_at_index_data");
        else {
            fs::remove_all(device_ / "key_at_index_data");
            writeText(device_ / "key_at_index_data", std::string(k.bytes.begin(), k.bytes.end()));
        }
    }

    std::function<void(FakeAppleSMC&)> afterDataRead;
    int cursorWrites = 0;

private:
    std::vector<sim::SmcKey> keys_;
    std::set<std::string> failing_;
    fs::path device_;
    FileSysfs files_;
};

// An Smc on a Linux client over `files` below `root`, opened, keeping the client at hand. The
// simulated side of a comparison is test::SimRig (tests/support/sim_rig.h).
struct LinuxRig {
    LinuxRig(const fs::path& root, std::shared_ptr<SysfsAccess> files) {
        auto owned = std::make_unique<LinuxSMCUserClient>(root, std::move(files));
        client = owned.get();
        smc = std::make_unique<helper::Smc>(std::move(owned));
        smc->open();
    }
    LinuxSMCUserClient* client;
    std::unique_ptr<helper::Smc> smc;
};


// How a macsmc_hwmon driver and its device tree lay out a controller's sensors.
struct MacSMCLayout {
    enum class Tree : std::uint8_t {
        mainline,     // nodes `temperature-<key>`, `fan-<key>` below the hwmon node, the device's of_node
        asahiGroups,  // nodes below hwmon/apple,temp-keys and hwmon/apple,fan-keys of the SMC node
    };
    Tree tree = Tree::mainline;
    bool ofNodeOnParentOnly = false;     // the device has no of_node; its parent's is the SMC node
    const char* nameProperty = "label";  // or "apple,key-desc"
    // The name of a key's node; empty: the node has none.
    std::function<std::string(const std::string& key)> name = [](const std::string& key) { return "Sensor " + key; };
};

inline float fltValue(const sim::SmcKey& k) {
    return std::bit_cast<float>(static_cast<std::uint32_t>(k.bytes[0] | k.bytes[1] << 8 | k.bytes[2] << 16 |
                                                           static_cast<std::uint32_t>(k.bytes[3]) << 24));
}

// The first entry of `key` in the machine's controller when it is a "flt " key.
inline const sim::SmcKey* fltEntry(const sim::Machine& machine, const std::string& key) {
    for (const auto& k : machine.smc->keys)
        if (k.key == key) return k.type == "flt " ? &k : nullptr;
    return nullptr;
}

// What macsmc_hwmon prints for a float reading in units of 1/`scale`: truncated toward zero.
inline std::int64_t truncatedReading(float value, int scale) {
    return static_cast<std::int64_t>(std::trunc(static_cast<double>(value) * scale));
}

// macsmc_hwmon below `root`, showing a machine's "flt " temperatures (T keys) and fans (F<n>Ac,
// with F<n>Mn and F<n>Mx as its minimum and maximum) as the driver does. Nodes follow the key
// order; each node whose key can be read gets the next channel of its kind, so a failing key
// leaves a node without a channel and shifts the numbering. Labels are cut to 31 bytes and
// readings truncated to whole millidegrees and rpm. Mainline prints a negative reading as its
// 32-bit value taken unsigned and gives a node without a name a channel without a label; the
// Asahi driver gives such a node no channel.
struct FakeMacSMC {
    FakeMacSMC(const fs::path& root, const sim::Machine& machine, const MacSMCLayout& layout) {
        hwmon = root / "sys/class/hwmon/hwmon3";
        const fs::path parent = root / "sys/devices/platform/soc/23e400000.smc";
        const fs::path device = parent / "macsmc-hwmon";
        const fs::path smcNode = root / "sys/firmware/devicetree/base/soc/smc@23e400000";
        const fs::path sensors = smcNode / "hwmon";
        const bool mainline = layout.tree == MacSMCLayout::Tree::mainline;
        fs::create_directories(device);
        fs::create_directories(sensors);
        writeText(root / "sys/class/hwmon/hwmon0/name", "cpu_thermal\n");  // another driver, found first
        writeText(hwmon / "name", "macsmc_hwmon\n");
        fs::create_symlink(device, hwmon / "device");
        fs::create_symlink(smcNode, parent / "of_node");
        if (!layout.ofNodeOnParentOnly) fs::create_symlink(mainline ? sensors : smcNode, device / "of_node");

        auto printed = [&](std::int64_t v) {
            return std::to_string(mainline && v < 0 ? v + (std::int64_t{1} << 32) : v) + "\n";
        };
        int temps = 0;
        int fans = 0;
        int nodes = 0;
        for (const auto& k : machine.smc->keys) {
            const bool temperature = k.key[0] == 'T' && k.type == "flt ";
            const bool fan = k.key[0] == 'F' && k.type == "flt " && k.key.substr(2) == "Ac";
            if (!temperature && !fan) continue;
            const std::string name = layout.name(k.key);
            const fs::path group = sensors / (temperature ? "apple,temp-keys" : "apple,fan-keys");
            const fs::path node = mainline ? sensors / ((temperature ? "temperature-" : "fan-") + k.key)
                                           : group / ("sensor" + std::to_string(nodes++));
            writeText(node / "apple,key-id", k.key + '\0');
            if (!name.empty()) writeText(node / layout.nameProperty, name + '\0');
            const sim::SmcKey* minimum = fan ? fltEntry(machine, k.key.substr(0, 2) + "Mn") : nullptr;
            const sim::SmcKey* maximum = fan ? fltEntry(machine, k.key.substr(0, 2) + "Mx") : nullptr;
            if (minimum) writeText(node / (mainline ? "apple,fan-minimum" : "fan-minimum"), minimum->key + '\0');
            if (maximum) writeText(node / (mainline ? "apple,fan-maximum" : "fan-maximum"), maximum->key + '\0');

            if (machine.smc->failingKeys.contains(k.key)) continue;
            if (name.empty() && !mainline) continue;
            const std::string channel = temperature ? "temp" + std::to_string(++temps) : "fan" + std::to_string(++fans);
            if (!name.empty()) writeText(hwmon / (channel + "_label"), name.substr(0, 31) + "\n");
            if (temperature) {
                writeText(hwmon / (channel + "_input"), printed(truncatedReading(fltValue(k), 1000)));
                continue;
            }
            writeText(hwmon / (channel + "_input"), printed(truncatedReading(fltValue(k), 1)));
            if (minimum) writeText(hwmon / (channel + "_min"), printed(truncatedReading(fltValue(*minimum), 1)));
            if (maximum) writeText(hwmon / (channel + "_max"), printed(truncatedReading(fltValue(*maximum), 1)));
        }
    }

    fs::path hwmon;
};

}  // namespace orrery::platform::smc_linux::fakes
