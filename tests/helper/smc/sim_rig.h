// A simulated machine with everything the collectors use: its controller (through an SMC instance
// of its own, with the exchange counter in reach), its HID event system and its kernel values.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "helper/smc/smc.h"
#include "helper/smc/ory_temperature_fans.h"
#include "platform/sim/hid_sensors.h"
#include "platform/sim/kernel_values.h"
#include "platform/sim/machine.h"
#include "platform/sim/smc_client.h"
#include "tests/support/machine_files.h"

namespace orrery::testing {

struct SimRig {
    explicit SimRig(sim::Machine m);

    // A fresh collector on this machine; it reads the kernel values when it is made.
    [[nodiscard]] ORYTemperatureFans collector() { return ORYTemperatureFans(smc, hid, kernel); }

    sim::Machine machine;
    sim::SimSMCUserClient* client;  // owned by `smc`
    SMC smc;
    sim::SimHIDEventSystem hid;
    sim::SimKernelValues kernel;
};

using test::fixtureMachine;
using test::fixtureNames;

// SMC key entries for machines built in a test; "#KEY" with the right count is put first.
sim::SmcKey floatKey(std::string key, float value);
sim::SmcKey sp78Key(std::string key, double value);
sim::SmcMachine controllerWith(std::vector<sim::SmcKey> keys);

// A HID service whose location identifier is the four-character code.
sim::HidService hidService(const std::string& code, std::optional<double> temperature);

}  // namespace orrery::testing
