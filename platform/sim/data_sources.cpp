// The simulated machine's sources are the members of its machine file, as loaded now (a reloaded
// file is seen at the next probe). BlueZ and AAP are both the simulated profiler's report.
#include <string>

#include "platform/data_sources.h"
#include "platform/sim/machine.h"

namespace orrery::platform {

// Reports, for each of the five sources, whether the current machine has it, together with what
// was found or looked for and, when it is absent, a hint naming the member to add. Only the parsed
// contents are tested: an empty "hid" or "mobileDevices" array counts as missing, just like a
// member left out.
SourceFacts probeDataSources() {
    // Holding this pointer keeps one machine alive and unchanged for the whole probe, even if a
    // reload installs another meanwhile.
    const auto current = sim::currentMachine();
    const sim::Machine& machine = *current;
    const std::string file = machine.path.filename().string();
    // `member` must be the exact name in the machine file, since the user is told to add it;
    // `what` completes the words "has no".
    auto missing = [&](const char* member, const char* what) {
        return SourceFact{false, std::string("looked for \"") + member + "\" in the machine file " + file,
                          std::string("the simulated machine has no ") + what + ": add \"" + member + "\" to its file"};
    };
    SourceFacts facts;
    // The member's presence decides here, not its contents: an "smc" object without keys still
    // counts as a controller.
    facts[kSourceSMC] = machine.smc ? SourceFact{true, "simulated controller of the machine file " + file, ""}
                                    : missing("smc", "controller");
    facts[kSourceHID] = !machine.hid.empty()
                            ? SourceFact{true,
                                         std::to_string(machine.hid.size()) +
                                             (machine.hid.size() == 1 ? " simulated HID temperature service"
                                                                      : " simulated HID temperature services"),
                                         ""}
                            : missing("hid", "HID temperature services");
    facts[kSourceBluez] = machine.bluetoothReport ? SourceFact{true, "the simulated profiler prints the machine file's report", ""}
                                                  : missing("bluetoothReport", "Bluetooth report");
    facts[kSourceAAP] = machine.bluetoothReport ? SourceFact{true, "earbud levels come with the simulated report", ""}
                                                : missing("bluetoothReport", "Bluetooth report");
    facts[kSourceUsbmuxd] =
        !machine.mobileDevices.empty()
            ? SourceFact{true,
                         std::to_string(machine.mobileDevices.size()) +
                             (machine.mobileDevices.size() == 1 ? " simulated mobile device" : " simulated mobile devices"),
                         ""}
            : missing("mobileDevices", "phones");
    return facts;
}

}  // namespace orrery::platform
