// ORYSimBluetoothProfiler: the simulated machine's stand-in for ORYBluetoothProfiler. Prints the
// bluetoothReport of the machine file named by ORRERY_SIM_MACHINE, or nothing when the machine has
// none. Exits 1, printing nothing, when the machine file cannot be loaded or the report cannot be
// written. Its arguments are accepted and ignored.
#include <cstdio>

#include "platform/process_platform.h"
#include "platform/sim/machine.h"

int main() {
    if (!orrery::platform::preparePlatform()) return 1;
    const auto machine = orrery::sim::currentMachine();
    const auto& report = machine->bluetoothReport;
    if (!report) return 0;
    if (std::fwrite(report->data(), 1, report->size(), stdout) != report->size() || std::fflush(stdout) != 0) return 1;
    return 0;
}
