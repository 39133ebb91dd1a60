// The simulated machine's profiler prints the machine file's bluetoothReport.
#include "platform/bluetooth_profiler.h"

namespace orrery::platform {

std::optional<std::filesystem::path> bluetoothProfilerPath() { return programInMainBundle(kSimProfilerName); }

}  // namespace orrery::platform
