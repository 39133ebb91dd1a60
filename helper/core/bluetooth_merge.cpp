#include "helper/core/bluetooth_merge.h"

namespace orrery::helper {

DeviceMap mergeBluetoothMaps(const DeviceMap& profilerDevices, const DeviceMap& watchDevices) {
    DeviceMap merged = profilerDevices;
    // insert() leaves an existing key untouched, which is exactly the precedence wanted.
    merged.insert(watchDevices.begin(), watchDevices.end());
    return merged;
}

}  // namespace orrery::helper
