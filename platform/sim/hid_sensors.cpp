/*
 * Turns the machine's HID entries into temperature services, built afresh on each call.
 */
#include "platform/sim/hid_sensors.h"

namespace orrery::sim {

std::optional<std::vector<platform::HIDTemperatureService>> SimHIDEventSystem::copyServices(
    std::int32_t usagePage, std::int32_t usage, std::int32_t eventType) {
    ++clientsCreated_;
    // `current` owns the snapshot that `machine` refers to, so it must live until the return; with
    // a machine given at construction it stays null.
    const std::shared_ptr<const Machine> current = machine_ != nullptr ? nullptr : currentMachine();
    const Machine& machine = machine_ != nullptr ? *machine_ : *current;
    if (usagePage != kUsagePage || usage != kUsage || machine.hid.empty()) return std::nullopt;
    std::vector<platform::HIDTemperatureService> services;
    services.reserve(machine.hid.size());
    for (const HidService& s : machine.hid) {
        platform::HIDTemperatureService service;
        service.locationID = s.locationID;
        // Other event types still list the services, but without a reading.
        if (eventType == kTemperatureEvent) service.temperature = s.temperature;
        services.push_back(service);
    }
    return services;
}

}  // namespace orrery::sim
