// Which collection a machine takes, from its kind: the Intel table, the first Apple-silicon
// models' HID readings and common table, or the later Apple-silicon paths.
#include "helper/smc/sensor_collector.h"

#include <algorithm>
#include <array>
#include <mutex>

#include "helper/smc/hid_die_temperatures.h"
#include "helper/smc/sensor_entries.h"
#include "helper/smc/system_info.h"

namespace orrery::helper {

bool isFirstGenerationModel(std::string_view platform) {
    constexpr std::array<std::string_view, 5> kModels = {"MacBookPro17,1", "MacBookAir10,1", "Macmini9,1",
                                                         "iMac21,1", "iMac21,2"};
    return std::any_of(kModels.begin(), kModels.end(),
                       [platform](std::string_view model) { return platform.find(model) != std::string_view::npos; });
}

struct SensorCollector::Spares {
    // Two maps circulate in the helper (the one served and the one being filled); a third is made
    // only while a reply still holds an older one, and kept in case that happens again.
    static constexpr std::size_t kKept = 2;

    std::mutex mutex;
    std::vector<std::unique_ptr<smc_collection::RewritableMap>> maps;

    std::unique_ptr<smc_collection::RewritableMap> take() {
        std::lock_guard lock(mutex);
        if (maps.empty()) return std::make_unique<smc_collection::RewritableMap>();
        std::unique_ptr<smc_collection::RewritableMap> map = std::move(maps.back());
        maps.pop_back();
        return map;
    }
    void giveBack(std::unique_ptr<smc_collection::RewritableMap> map) {
        std::lock_guard lock(mutex);
        if (maps.size() < kKept) maps.push_back(std::move(map));
    }
};

SensorCollector::SensorCollector(Smc& smc, platform::HIDEventSystem& hid, const platform::KernelValues& kernel)
    : smc_(smc),
      hid_(hid),
      numberOfEfficiencyCores_(kernel.integer("hw.perflevel1.logicalcpu").value_or(kDefaultCoreCount)),
      numberOfPerformanceCores_(kernel.integer("hw.perflevel0.logicalcpu").value_or(kDefaultCoreCount)),
      platform_(system_info::model(kernel)),
      isAppleChip_(system_info::cpuBrand(kernel).find("Apple") != std::string::npos),
      isFirstGeneration_(isAppleChip_ && isFirstGenerationModel(platform_)),
      spares_(std::make_shared<Spares>()) {}

SensorCollector::~SensorCollector() = default;

std::shared_ptr<const SensorMap> SensorCollector::collect() {
    SensorMap hid;
    if (isFirstGeneration_) hid = hid_die_temperatures::collect(hid_);
    smc_.open();
    if (!plan_) {
        const std::vector<std::string>& keys = smc_.keysList();
        if (!isAppleChip_)
            plan_ = smc_collection::planWithTable(keys, smc_key_tables::intelTable());
        else if (isFirstGeneration_)
            plan_ = smc_collection::planWithTable(keys, smc_key_tables::appleSiliconCommonTable());
        else
            plan_ = smc_collection::planAppleSilicon(keys, numberOfEfficiencyCores_, numberOfPerformanceCores_);
    }
    smc_collection::read(smc_, *plan_, readings_);
    smc_.close();

    std::unique_ptr<smc_collection::RewritableMap> result = spares_->take();
    smc_collection::fill(*result, *plan_, readings_);
    if (isFirstGeneration_) {
        // The HID entries join the map, so it no longer has the shape `fill` knows: the next
        // collection into it builds it anew.
        result->map = mergedThen(std::move(hid), std::move(result->map));
        result->filled = false;
    }
    const SensorMap* map = &result->map;
    return std::shared_ptr<const SensorMap>(
        map, [spares = spares_, owned = result.release()](const SensorMap*) {
            spares->giveBack(std::unique_ptr<smc_collection::RewritableMap>(owned));
        });
}

}  // namespace orrery::helper
