// The device query of the watch reporter: every device the device framework knows, its own
// battery and, for an iPhone, the batteries of the watches paired with it (asked of the phone's
// companion proxy), turned into the device battery map.
//
// Nothing fails loudly: a value that cannot be read takes its fallback, a missing list or reply
// narrows the result. Every device put in session is taken out of it and disconnected, and every
// companion-proxy connection is closed, on every path. No call is bounded in time here; the
// reporter bounds the whole query.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/value.h"
#include "platform/mobile_device.h"
#include "platform/run_loop.h"

namespace orrery::watch_reporter {

// A device or a watch as read: exactly "name", "batteryLevel", "isCharging", "bluetoothAddress"
// and "class".
using DeviceRecord = EntryMap;
using RecordList = std::vector<DeviceRecord>;
// Device key to {"batteryLevel" (integer), "isCharging" (boolean), "name" (string)}.
using DeviceBatteryMap = DeviceMap;

inline constexpr std::string_view kCompanionProxyService = "com.apple.companion_proxy";
inline constexpr std::string_view kBatteryDomain = "com.apple.mobile.battery";

namespace phone_query {

using Completion = std::function<void(DeviceBatteryMap)>;

// Runs the query on a thread of its own and returns at once; `completion` is then called once on
// `mainLoop`. Should the query itself fail (out of memory), the completion is not called.
void getMobileDevicesData(std::shared_ptr<platform::MobileDeviceFramework> framework, platform::RunLoop& mainLoop,
                          Completion completion);

[[nodiscard]] RecordList deviceRecords(platform::MobileDeviceFramework& framework);
// The device's own record first, then one per paired watch.
[[nodiscard]] RecordList queryDevice(platform::MobileDevice& device);

// Sends `request` on a new companion-proxy connection and returns the reply dictionary; the
// connection is closed before returning. Absent when the service cannot be started, the request
// cannot be sent, or no dictionary comes back.
[[nodiscard]] std::optional<platform::PlistDictionary> companionProxyRequest(platform::MobileDevice& device,
                                                                           const platform::PlistDictionary& request);
[[nodiscard]] std::optional<platform::PlistDictionary> getValueFromRegistry(platform::MobileDevice& device,
                                                                          const std::string& gizmo,
                                                                          const std::string& key);
[[nodiscard]] std::string registryString(platform::MobileDevice& device, const std::string& gizmo,
                                         const std::string& key);
// An integer, a real or a boolean as given; the integer 0 when there is none.
[[nodiscard]] Value registryNumber(platform::MobileDevice& device, const std::string& gizmo, const std::string& key);

// Records in order; a later record replaces an earlier one with the same device key.
[[nodiscard]] DeviceBatteryMap batteryMap(const RecordList& records);

}  // namespace phone_query

}  // namespace orrery::watch_reporter
