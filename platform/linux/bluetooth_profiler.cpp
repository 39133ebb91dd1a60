// The real machine's profiler reads BlueZ over the system bus (tools/bluez_profiler).
#include "platform/bluetooth_profiler.h"

namespace orrery::platform {

std::optional<std::filesystem::path> bluetoothProfilerPath() { return programInMainBundle(kBluezProfilerName); }

}  // namespace orrery::platform
