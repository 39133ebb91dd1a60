// The merge of the two Bluetooth sources into the map the Bluetooth reply is sent from.
#pragma once

#include "common/value.h"

namespace orrery::helper {

// The profiler's devices, plus every watch-file device whose key the profiler did not report.
// Where both report a key the profiler's entry stays whole; fields are never mixed.
DeviceMap mergeBluetoothMaps(const DeviceMap& profilerDevices, const DeviceMap& watchDevices);

}  // namespace orrery::helper
