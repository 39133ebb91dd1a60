#include "platform/sim/hid_sensors.h"

namespace orrery::sim {

std::optional<std::vector<platform::HIDTemperatureService>> SimHIDEventSystem::copyServices(
    std::int32_t usagePage, std::int32_t usage, std::int32_t eventType) {
    ++clientsCreated_;
    if (usagePage != kUsagePage || usage != kUsage || machine_.hid.empty()) return std::nullopt;
    std::vector<platform::HIDTemperatureService> services;
    services.reserve(machine_.hid.size());
    for (const HidService& s : machine_.hid) {
        platform::HIDTemperatureService service;
        service.locationID = static_cast<std::int64_t>(s.locationID);
        if (eventType == kTemperatureEvent) service.temperature = s.temperature;
        services.push_back(service);
    }
    return services;
}

}  // namespace orrery::sim

namespace orrery::platform {

std::unique_ptr<HIDEventSystem> makeHIDEventSystem() {
    return std::make_unique<sim::SimHIDEventSystem>(sim::currentMachine());
}

}  // namespace orrery::platform
