// A simulated machine with everything the helper's sensor side reads: its controller, reached
// through an Smc of its own (the controller kept at hand to count exchanges and fail chosen ones),
// its HID event system and its kernel values. The collection tests build their machines on it, and
// the Linux client tests compare the real client against it.
//
// Nothing is opened when the rig is made: a collection opens and closes the controller itself, and
// a test that reads keys directly opens it first.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "helper/smc/sensor_collector.h"
#include "helper/smc/smc.h"
#include "platform/sim/hid_sensors.h"
#include "platform/sim/kernel_values.h"
#include "platform/sim/machine.h"
#include "platform/sim/smc_client.h"
#include "tests/support/machine_files.h"

namespace orrery::test {

struct SimRig {
    explicit SimRig(sim::Machine m);

    // A fresh collector on this machine; it reads the kernel values when it is made.
    [[nodiscard]] helper::SensorCollector collector() { return helper::SensorCollector(smc, hid, kernel); }

    sim::Machine machine;
    sim::SimSMCUserClient* client;  // owned by `smc`
    helper::Smc smc;
    sim::SimHIDEventSystem hid;
    sim::SimKernelValues kernel;
};

// SMC key entries for machines built in a test; "#KEY" with the right count is put first.
sim::SmcKey floatKey(std::string key, float value);
sim::SmcKey sp78Key(std::string key, double value);
sim::SmcMachine controllerWith(std::vector<sim::SmcKey> keys);

// A HID service whose location identifier is the four-character code.
sim::HidService hidService(const std::string& code, std::optional<double> temperature);

}  // namespace orrery::test
