// ORYBluetoothProfiler: prints the Bluetooth report of the devices BlueZ knows (read once from its
// object manager on the system bus), with the kernel's HID batteries and the left, right and case
// levels that connected AirPods-class headphones give over AAP. Its arguments are accepted and
// ignored; it reads no environment of its own.
//
// Without a system bus, without BlueZ, or when BlueZ does not answer within a few seconds, it
// prints a report with no connected device and exits 0; headphones that do not answer within about
// 4 s keep BlueZ's level. It exits 1 only when standard output cannot be written. It prints nothing
// else.
#include <cstdio>
#include <string>

#include "tools/bluez_profiler/bluez_profiler.h"

int main() {
    const std::string report = orrery::bluez::profileBluetooth({});
    if (std::fwrite(report.data(), 1, report.size(), stdout) != report.size() || std::fflush(stdout) != 0) return 1;
    return 0;
}
