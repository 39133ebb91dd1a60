// The helper's sensor collector: every fan and every temperature the machine reports, collected
// along the path that fits the kind of machine (Intel, first-generation Apple silicon, later Apple
// silicon; the paths themselves are in smc_collection.h) and returned as one sensor map.
//
// Failures never stop a collection (see smc_collection.h). Not thread-safe: one collection at a
// time, on the helper's main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/value.h"
#include "helper/smc/smc_collection.h"
#include "helper/smc/smc.h"
#include "platform/hid_sensors.h"
#include "platform/kernel_values.h"

namespace orrery::helper {

// True for the first Apple-silicon models, whose die temperatures come from the HID event system:
// `platform` contains (as a substring, so "iMac21,10" counts) one of "MacBookPro17,1",
// "MacBookAir10,1", "Macmini9,1", "iMac21,1", "iMac21,2".
[[nodiscard]] bool isFirstGenerationModel(std::string_view platform);

class SensorCollector {
public:
    // Core count used when the kernel cannot tell.
    static constexpr std::int64_t kDefaultCoreCount = 4;

    // Learns the kind of machine from `kernel`, once. `smc` and `hid` are used by every collect()
    // and must outlive this object.
    SensorCollector(Smc& smc, platform::HIDEventSystem& hid, const platform::KernelValues& kernel);
    ~SensorCollector();
    SensorCollector(const SensorCollector&) = delete;
    SensorCollector& operator=(const SensorCollector&) = delete;

    // A new sensor map for the kind of machine: Intel table; first-generation Apple silicon: the HID
    // readings, then the common table; later Apple silicon: fans, common and SoC temperatures. The
    // first collection works out which keys are read and under which titles; later ones only read.
    //
    // The map is never changed once returned, and may be held and released on any thread. Its
    // storage comes back to this collector when the last holder releases it: a later collection
    // that reports the same sensors as that map then only rewrites its values.
    [[nodiscard]] std::shared_ptr<const SensorMap> collect();

    [[nodiscard]] std::int64_t numberOfEfficiencyCores() const { return numberOfEfficiencyCores_; }
    [[nodiscard]] std::int64_t numberOfPerformanceCores() const { return numberOfPerformanceCores_; }
    [[nodiscard]] const std::string& platform() const { return platform_; }
    [[nodiscard]] bool isAppleChip() const { return isAppleChip_; }

private:
    Smc& smc_;
    platform::HIDEventSystem& hid_;
    std::int64_t numberOfEfficiencyCores_;
    std::int64_t numberOfPerformanceCores_;
    std::string platform_;
    bool isAppleChip_;
    bool isFirstGeneration_;
    // What every collection reads, worked out at the first collection, once the controller's key
    // list is known (the key list never changes after that).
    std::optional<smc_collection::Plan> plan_;
    smc_collection::Readings readings_;
    // Maps whose last holder released them, ready to be filled again; shared with the release
    // function of every map handed out, which may outlive this collector.
    struct Spares;
    std::shared_ptr<Spares> spares_;
};

}  // namespace orrery::helper
