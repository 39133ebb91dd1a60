// The whole profiler run: BlueZ's devices, the kernel's HID batteries, and the AAP levels of
// connected AirPods-class headphones, as one report.
//
// Never fails: without a bus or BlueZ the report has no connected device; a device whose AAP
// session fails keeps its Battery1 level. The run takes BlueZ's answer plus at most about
// `aapTimings.bound`.
#pragma once

#include <filesystem>
#include <string>

#include "tools/bluez_profiler/aap_channel.h"
#include "tools/bluez_profiler/aap_session.h"

namespace orrery::bluez {

// Where the levels beside BlueZ come from. The defaults are the real machine's; the program uses
// them as they are, and only code linked with this library (the tests) can give others.
struct ProfilerSources {
    AapChannelFactory openAapChannel = openL2capChannel;
    std::filesystem::path powerSupplyRoot = "/sys/class/power_supply";
    AapTimings aapTimings;
};

std::string profileBluetooth(const ProfilerSources& sources);

}  // namespace orrery::bluez
