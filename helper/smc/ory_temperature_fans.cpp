// Which collection a machine takes, from its kind: the Intel table, the first Apple-silicon
// models' HID readings and common table, or the later Apple-silicon paths.
#include "helper/smc/ory_temperature_fans.h"

#include <algorithm>
#include <array>
#include <mutex>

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

struct ORYTemperatureFans::Spares {
    // Two maps circulate in the helper (the one served and the one being filled); a third is made
    // only while a reply still holds an older one, and kept in case that happens again.
    static constexpr std::size_t kKept = 2;

    std::mutex mutex;
    std::vector<std::unique_ptr<SMCSensorMap>> maps;

    std::unique_ptr<SMCSensorMap> take() {
        std::lock_guard lock(mutex);
        if (maps.empty()) return std::make_unique<SMCSensorMap>();
        std::unique_ptr<SMCSensorMap> map = std::move(maps.back());
        maps.pop_back();
        return map;
    }
    void giveBack(std::unique_ptr<SMCSensorMap> map) {
        std::lock_guard lock(mutex);
        if (maps.size() < kKept) maps.push_back(std::move(map));
    }
};

ORYTemperatureFans::ORYTemperatureFans(SMC& smc, platform::HIDEventSystem& hid, const platform::KernelValues& kernel)
    : smc_(smc),
      hid_(hid),
      numberOfEfficiencyCores_(kernel.integer("hw.perflevel1.logicalcpu").value_or(kDefaultCoreCount)),
      numberOfPerformanceCores_(kernel.integer("hw.perflevel0.logicalcpu").value_or(kDefaultCoreCount)),
      platform_(TQSystemInfo::model(kernel)),
      isAppleChip_(TQSystemInfo::cpuBrand(kernel).find("Apple") != std::string::npos),
      isFirstGeneration_(isAppleChip_ && isFirstGenerationModel(platform_)),
      spares_(std::make_shared<Spares>()) {}

ORYTemperatureFans::~ORYTemperatureFans() = default;

std::shared_ptr<const SensorMap> ORYTemperatureFans::collect() {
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
    ORY_SMCHelper::read(smc_, *plan_, readings_);
    smc_.close();

    std::unique_ptr<SMCSensorMap> result = spares_->take();
    ORY_SMCHelper::fill(*result, *plan_, readings_);
    if (isFirstGeneration_) {
        // The HID entries join the map, so it no longer has the shape `fill` knows: the next
        // collection into it builds it anew.
        result->map = mergedThen(std::move(hid), std::move(result->map));
        result->filled = false;
    }
    const SensorMap* map = &result->map;
    return std::shared_ptr<const SensorMap>(
        map, [spares = spares_, owned = result.release()](const SensorMap*) {
            spares->giveBack(std::unique_ptr<SMCSensorMap>(owned));
        });
}

}  // namespace orrery
