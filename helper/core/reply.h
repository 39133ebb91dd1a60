// The two replies of the helper and the merge of the two Bluetooth sources.
//
// A reply is the cached snapshot itself: the snapshot is immutable, and the transport copies it
// into its message, so what a client receives never shares state with the cache and nothing is
// copied twice per request.
#pragma once

#include "common/value.h"
#include "platform/ipc.h"

namespace orrery {

// The sensor reply: every sensor entry of the snapshot under its identifier, unchanged.
const platform::ReplyDictionary& sensorReply(const SensorMap& smcData);
// The Bluetooth reply: every device entry of the snapshot under its device key, unchanged.
const platform::ReplyDictionary& bluetoothReply(const DeviceMap& btData);

// The profiler's devices, plus every watch-file device whose key the profiler did not report.
// Where both report a key the profiler's entry stays whole; fields are never mixed.
DeviceMap mergeBluetoothMaps(const DeviceMap& profilerDevices, const DeviceMap& watchDevices);

}  // namespace orrery
