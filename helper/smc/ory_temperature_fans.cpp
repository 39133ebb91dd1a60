// Which collection a machine takes, from its kind: the Intel table, the first Apple-silicon
// models' HID readings and common table, or the later Apple-silicon paths.
#include "helper/smc/ory_temperature_fans.h"

#include <algorithm>
#include <array>

#include "common/process_instance.h"
#include "helper/smc/sensor_entries.h"
#include "helper/smc/tq_m1_iohid_sensors.h"
#include "helper/smc/tq_system_info.h"

namespace orrery {

bool isFirstGenerationModel(std::string_view platform) {
    constexpr std::array<std::string_view, 5> kModels = {"MacBookPro17,1", "MacBookAir10,1", "Macmini9,1",
                                                         "iMac21,1", "iMac21,2"};
    return std::any_of(kModels.begin(), kModels.end(),
                       [platform](std::string_view model) { return platform.find(model) != std::string_view::npos; });
}

ORYTemperatureFans::ORYTemperatureFans(SMC& smc, platform::HIDEventSystem& hid, const platform::KernelValues& kernel)
    : smc_(smc),
      hid_(hid),
      numberOfEfficiencyCores_(kernel.integer("hw.perflevel1.logicalcpu").value_or(kDefaultCoreCount)),
      numberOfPerformanceCores_(kernel.integer("hw.perflevel0.logicalcpu").value_or(kDefaultCoreCount)),
      platform_(TQSystemInfo::model(kernel)),
      isAppleChip_(TQSystemInfo::cpuBrand(kernel).find("Apple") != std::string::npos),
      isFirstGeneration_(isAppleChip_ && isFirstGenerationModel(platform_)) {}

ORYTemperatureFans::ORYTemperatureFans(SMC& smc, std::unique_ptr<platform::HIDEventSystem> hid,
                                       const platform::KernelValues& kernel)
    : ORYTemperatureFans(smc, *hid, kernel) {
    ownedHid_ = std::move(hid);
}

ORYTemperatureFans& ORYTemperatureFans::shared() { return ProcessInstance<ORYTemperatureFans>::get(); }

SensorMap ORYTemperatureFans::collect() {
    SensorMap hid;
    if (isFirstGeneration_) hid = TQM1IOHIDSensors::collect(hid_);
    smc_.open();
    if (!plan_) {
        const std::vector<std::string>& keys = smc_.keysList();
        if (!isAppleChip_)
            plan_ = ORY_SMCHelper::planWithTable(keys, &ORY_SMCProfileKeys::intelTable);
        else if (isFirstGeneration_)
            plan_ = ORY_SMCHelper::planWithTable(keys, &ORY_SMCProfileKeys::appleSiliconCommonTable);
        else
            plan_ = ORY_SMCHelper::planAppleSilicon(keys, numberOfEfficiencyCores_, numberOfPerformanceCores_);
    }
    SensorMap smc = ORY_SMCHelper::collect(smc_, *plan_);
    smc_.close();
    if (isFirstGeneration_) return mergedThen(std::move(hid), std::move(smc));
    return smc;
}

}  // namespace orrery
