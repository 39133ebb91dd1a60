// The simulated sensor rig, and the key and service entries the sensor tests build machines from.
#include "tests/support/sim_rig.h"

#include <bit>
#include <cmath>
#include <memory>

namespace orrery::test {

namespace {
// Passes ownership to the caller and leaves the address in `raw`, so the rig can still reach the
// client once `smc` owns it.
std::unique_ptr<sim::SimSMCUserClient> clientOf(const sim::Machine& m, sim::SimSMCUserClient*& raw) {
    auto client = std::make_unique<sim::SimSMCUserClient>(m);
    raw = client.get();
    return client;
}
}  // namespace

// Members are initialised in declaration order: `machine` before what is built from it, and
// `client` set to null before clientOf fills it in. Declaring `client` after `smc` would wipe the
// pointer.
SimRig::SimRig(sim::Machine m)
    : machine(std::move(m)), client(nullptr), smc(clientOf(machine, client)), hid(machine), kernel(machine) {}

// Least significant byte first: 1.0 is 0x3F800000, stored as 00 00 80 3F.
sim::SmcKey floatKey(std::string key, float value) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    return {std::move(key), "flt ",
            {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8), static_cast<std::uint8_t>(bits >> 16),
             static_cast<std::uint8_t>(bits >> 24)}};
}

// Signed fixed point with 8 fraction bits, high byte first: 25.5 * 256 = 6528 = 0x1980, stored as
// 19 80.
sim::SmcKey sp78Key(std::string key, double value) {
    const auto raw = static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(value * 256)));
    return {std::move(key), "sp78", {static_cast<std::uint8_t>(raw >> 8), static_cast<std::uint8_t>(raw)}};
}

// The count includes "#KEY" itself: three keys give 4, stored high byte first as 00 00 00 04.
sim::SmcMachine controllerWith(std::vector<sim::SmcKey> keys) {
    sim::SmcMachine controller;
    const auto n = static_cast<std::uint32_t>(keys.size() + 1);
    controller.keys.push_back({"#KEY", "ui32",
                               {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                                static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)}});
    for (auto& key : keys) controller.keys.push_back(std::move(key));
    return controller;
}

sim::HidService hidService(const std::string& code, std::optional<double> temperature) {
    return {platform::fourCharacterCode(code), temperature};
}

}  // namespace orrery::test
