// The data sources of the real machine, one probe each (BlueZ is said by SystemBusEvents, which
// holds the system-bus connection).
#pragma once

#include <filesystem>
#include <string>

#include "platform/data_sources.h"

namespace orrery::platform {

inline constexpr const char* kNoSMCDriverFix =
    "no applesmc or macsmc_hwmon driver: this is not an Apple machine, or the driver is not loaded";

// The controller's driver below `root` ("/" on the machine).
SourceFact smcDriverFact(const std::filesystem::path& root);
// Whether the kernel opens L2CAP sockets, which the profiler reads AirPods-class levels through.
SourceFact aapSocketsFact();
// Whether usbmuxd answers at its socket (USBMUXD_SOCKET_ADDRESS "UNIX:path" when set, else
// /var/run/usbmuxd): the phone and watch levels come through it.
SourceFact usbmuxdFact();

}  // namespace orrery::platform
