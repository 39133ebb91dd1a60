// The helper's sensor data: every fan and every temperature the machine reports, collected along
// the path that fits the kind of machine (Intel, first-generation Apple silicon, later Apple
// silicon) and returned as one sensor map.
//
// Failures never stop a collection: no controller or no keys give no SMC entries, a temperature
// that cannot be read (or reads 5.0 or less) is left out, and a fan speed that cannot be read
// counts as 0. Not thread-safe: one collection at a time, on the helper's main thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/value.h"
#include "helper/smc/sensor_key_tables.h"
#include "helper/smc/smc.h"
#include "platform/hid_sensors.h"
#include "platform/kernel_values.h"

namespace orrery {

// True for the first Apple-silicon models, whose die temperatures come from the HID event system:
// `platform` contains (as a substring, so "iMac21,10" counts) one of "MacBookPro17,1",
// "MacBookAir10,1", "Macmini9,1", "iMac21,1", "iMac21,2".
[[nodiscard]] bool isFirstGenerationModel(std::string_view platform);

// The collection operations; every one reads through the SMC instance it is given, which must be
// open where noted.
struct ORY_SMCHelper {
    // Opens `smc`, reads its fans and the temperatures that `table` names, closes it: fans, then
    // temperatures.
    [[nodiscard]] static SensorMap collectWithTable(SMC& smc, SMCKeyTableSource table);
    // Opens `smc`, reads its fans, the common Apple-silicon temperatures and the SoC temperatures
    // (at most `efficiencyCores` efficiency-core and `performanceCores` performance-core keys),
    // closes it: fans, then common, then SoC.
    [[nodiscard]] static SensorMap collectAppleSilicon(SMC& smc, std::int64_t efficiencyCores,
                                                       std::int64_t performanceCores);

    // Fans 0 to 14 whose "F%XAc" key is in `fanKeys`: minimum, maximum and current speed read in
    // that order (open `smc`).
    [[nodiscard]] static SensorMap readFans(SMC& smc, const std::vector<std::string>& fanKeys);
    // "Left Side", "Right Side", then "Fan <index>".
    [[nodiscard]] static std::string fanTitle(int index);
    // A fan reading as whole revolutions per minute: rounded half away from zero; absent or not a
    // number gives 0, a reading beyond the 64-bit range gives the nearest end of it.
    [[nodiscard]] static std::int64_t fanSpeed(std::optional<double> reading);

    // The keys of `tempKeys` that `table` names, in character-code order, each reported when it
    // reads above 5.0 and its title is not yet taken (open `smc`).
    [[nodiscard]] static SensorMap readTemperatures(SMC& smc, const std::vector<std::string>& tempKeys,
                                                    SMCKeyTableSource table);
    // readTemperatures with the SoC table, where only the first `efficiencyCores` efficiency-core
    // keys and the first `performanceCores` performance-core keys met in that order can be reported
    // (a core key counts when it is met, whether or not it is reported).
    [[nodiscard]] static SensorMap readSoCTemperatures(SMC& smc, const std::vector<std::string>& tempKeys,
                                                       std::int64_t efficiencyCores, std::int64_t performanceCores);
};

class ORYTemperatureFans {
public:
    // Core count used when the kernel cannot tell.
    static constexpr std::int64_t kDefaultCoreCount = 4;

    // Learns the kind of machine from `kernel`, once. `smc` and `hid` are used by every collect()
    // and must outlive this object.
    ORYTemperatureFans(SMC& smc, platform::HIDEventSystem& hid, const platform::KernelValues& kernel);
    virtual ~ORYTemperatureFans() = default;
    ORYTemperatureFans(const ORYTemperatureFans&) = delete;
    ORYTemperatureFans& operator=(const ORYTemperatureFans&) = delete;

    // The process's instance, on the platform the program was built with.
    static ORYTemperatureFans& shared();

    // A new sensor map for the kind of machine: Intel table; first-generation Apple silicon: the HID
    // readings, then the common table; later Apple silicon: fans, common and SoC temperatures.
    [[nodiscard]] virtual SensorMap collect();

    [[nodiscard]] std::int64_t numberOfEfficiencyCores() const { return numberOfEfficiencyCores_; }
    [[nodiscard]] std::int64_t numberOfPerformanceCores() const { return numberOfPerformanceCores_; }
    [[nodiscard]] const std::string& platform() const { return platform_; }
    [[nodiscard]] bool isAppleChip() const { return isAppleChip_; }

private:
    SMC& smc_;
    platform::HIDEventSystem& hid_;
    std::int64_t numberOfEfficiencyCores_;
    std::int64_t numberOfPerformanceCores_;
    std::string platform_;
    bool isAppleChip_;
};

}  // namespace orrery
