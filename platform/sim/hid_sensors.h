// The simulated HID event system: one temperature service per entry of the machine file's `hid`
// list, in file order.
//
// The simulated services all have the primary usage page 0xFF00 and usage 5 of the temperature
// sensors and answer events of type 15 only; asking for anything else finds no services or no
// event. A machine without `hid` entries lists no services.
#pragma once

#include "platform/hid_sensors.h"
#include "platform/sim/machine.h"

namespace orrery::sim {

class SimHIDEventSystem final : public platform::HIDEventSystem {
public:
    static constexpr std::int32_t kUsagePage = 0xFF00;
    static constexpr std::int32_t kUsage = 5;
    static constexpr std::int32_t kTemperatureEvent = 15;

    // `machine` must outlive this object.
    explicit SimHIDEventSystem(const Machine& machine) : machine_(&machine) {}
    // Follows the process's machine: a reloaded machine file shows in the next client.
    SimHIDEventSystem() = default;

    [[nodiscard]] std::optional<std::vector<platform::HIDTemperatureService>> copyServices(
        std::int32_t usagePage, std::int32_t usage, std::int32_t eventType) override;

    // How many times a client was created (one per copyServices call).
    [[nodiscard]] int clientsCreated() const { return clientsCreated_; }

private:
    const Machine* machine_ = nullptr;  // null: the process's current machine
    int clientsCreated_ = 0;
};

}  // namespace orrery::sim
