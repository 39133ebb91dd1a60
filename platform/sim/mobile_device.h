// The simulated device framework: one device per element of the machine file's `mobileDevices`.
//
// A device answers value copies from its `values` (battery keys as "com.apple.mobile.battery/<key>";
// an absent or null member is no value). Its companion proxy, present only when the element has
// `companionProxy`, answers one request per connection, as the phone does:
//   GetDeviceRegistry     {"PairedDevicesArray": <as in the file>}, or {"Error": "NoPairedWatches"}
//                         when the file has none;
//   GetValueFromRegistry  {"RetrievedValueDictionary": {<key>: <value>}} from `registry`, or
//                         {"Error": "NoSuchValue"} when the gizmo or its value is missing;
//   anything else         {"Error": "UnknownCommand"}.
// The fake device of the Linux backend's tests follows the same rules, so one machine file gives
// the same answers on both backends.
//
// Every operation is written to a shared log, which tests read to see what was opened and closed.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/mobile_device.h"

namespace orrery::sim {

// What the simulated devices were asked, in order, one line per operation:
// "<device> connect", "<device> startSession", "<device> copyValue [<domain>/]<key>",
// "<device> startService <name>" (or "... startService <name> refused"), "<device> send <Command>" (for a
// registry value "<device> send GetValueFromRegistry <gizmo> <key>"),
// "<device> receive", "<device> invalidate", "<device> stopSession", "<device> disconnect".
class MobileDeviceLog {
public:
    void add(std::string line);
    [[nodiscard]] std::vector<std::string> lines() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// JSON value of a machine file to a property-list value; absent for null.
std::optional<platform::PlistValue> plistFromJson(const nlohmann::ordered_json& json);

class SimMobileDeviceFramework final : public platform::MobileDeviceFramework {
public:
    // `devices` is the machine file's `mobileDevices` array; devices are named "device<index>".
    explicit SimMobileDeviceFramework(nlohmann::ordered_json devices,
                                      std::shared_ptr<MobileDeviceLog> log = std::make_shared<MobileDeviceLog>());
    std::optional<DeviceList> createDeviceList() override;
    [[nodiscard]] const std::shared_ptr<MobileDeviceLog>& log() const { return log_; }

private:
    std::shared_ptr<const nlohmann::ordered_json> devices_;
    std::shared_ptr<MobileDeviceLog> log_;
};

}  // namespace orrery::sim
