// The simulated machine: one JSON file describes a whole Mac, and every simulated platform service
// answers from its part of it. The file is named by ORRERY_SIM_MACHINE.
//
// The file is checked whole when it is loaded: a member of the wrong shape is refused with a message
// naming the file and the member (for example `smc.keys[3].bytes`), never half-used. Absent members
// mean that part of the machine has nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/expected.h"
#include "platform/sim/machine_manager.h"

namespace orrery::sim {

struct SmcKey {
    std::string key;                // four characters
    std::string type;               // four characters
    std::vector<std::uint8_t> bytes;  // the data; its length is the data size
};

struct SmcMachine {
    std::vector<SmcKey> keys;       // index order
    std::set<std::string> failingKeys;
};

struct HidService {
    // The service's "LocationID": absent when the file gives none or one that is not a number; a
    // fractional number is cut toward zero. Zero and negative values pass on as they are.
    std::optional<std::int64_t> locationID;
    std::optional<double> temperature;  // absent: the service has no event
};

// A kernel value: a string or an integer.
using SysctlValue = std::variant<std::string, std::int64_t>;

struct Machine {
    std::filesystem::path path;
    std::map<std::string, SysctlValue> sysctl;
    std::optional<SmcMachine> smc;          // absent: the controller cannot be opened
    std::vector<HidService> hid;
    std::optional<std::string> bluetoothReport;  // the profiler's output, member order kept
    // One element per device, as written in the file (checked: objects with a `values` object, an
    // optional `companionProxy` object holding `PairedDevicesArray` and `registry`).
    nlohmann::ordered_json mobileDevices = nlohmann::ordered_json::array();
    ManagerMachine manager;  // the plugins manager's members
};

// Pure: interprets the text of a machine file (`path` is used in messages only). A refusal names
// the file and the member; text nested deeper than kMachineFileMaxNesting is refused before it is
// parsed.
Expected<Machine> parseMachine(std::string_view text, const std::filesystem::path& path);
// The deepest real member (a Bluetooth record's properties) is 6 levels down.
inline constexpr int kMachineFileMaxNesting = 64;
// The largest controller dump is about 200 kB; a file over this size is refused unread.
inline constexpr std::size_t kMachineFileMaxBytes = 16u << 20;
// Reads and parses the file. The memory a large file took is handed back once it is parsed.
Expected<Machine> loadMachine(const std::filesystem::path& path);

// The process's machine, loaded from ORRERY_SIM_MACHINE by preparePlatform(). Before that, or when
// loading failed, an empty machine. A reload installs another: the one returned here stays valid
// while it is held, and is freed once nobody holds it (300 reloads keep one machine, not 300).
std::shared_ptr<const Machine> currentMachine();
// Installs the machine the simulated services of this process answer from.
void setCurrentMachine(Machine machine);
// Loads the file named by ORRERY_SIM_MACHINE and installs it; on failure the current machine stays
// and the reason is given.
Expected<void> loadProcessMachine();

}  // namespace orrery::sim
