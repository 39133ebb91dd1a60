// Reading the kernel's power-supply folder; every file read is bounded.
#include <algorithm>
#include <system_error>
#include <vector>

#include "platform/files.h"
#include "tools/bluez_profiler/power_supply.h"

namespace orrery::bluez {

std::map<std::string, std::uint8_t> readHidBatteries(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    std::vector<std::string> names;
    std::error_code error;
    // The error_code overloads report failure without throwing: an absent folder gives no names,
    // and an error midway ends the listing with the names gathered so far.
    for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());

    std::map<std::string, std::uint8_t> batteries;
    for (const std::string& name : names) {
        const auto address = hidBatteryAddress(name);
        // An address counts as taken only once a capacity was stored, so when the first battery of
        // a device is unreadable, the next name in order still gets its chance.
        if (!address || batteries.contains(*address)) continue;
        const auto text = platform::readFile(root / name / "capacity", 16);
        if (!text) continue;
        if (const auto capacity = parseCapacity(*text)) batteries.emplace(*address, *capacity);
    }
    return batteries;
}

}  // namespace orrery::bluez
