// The temperature services of the HID event system: for each service that matches a usage page and
// usage, its location identifier and its current reading.
//
// One call is one use of the event system: the implementation creates its client, copies what it
// needs and releases everything before it returns. Nothing fails loudly: no client, or a client that
// lists no services, is an absent list; a service without a numeric location identifier or without
// a current event shows that as an absent member.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace orrery::platform {

struct HIDTemperatureService {
    // The "LocationID" property; absent when the service has none or it is not a number.
    std::optional<std::int64_t> locationID;
    // The float value of the service's current event of the type asked for (field eventType << 16);
    // absent when the service gives no such event.
    std::optional<double> temperature;
};

class HIDEventSystem {
public:
    virtual ~HIDEventSystem() = default;

    // The services whose primary usage page and primary usage are the ones given, in the event
    // system's order. Absent when no client can be created or the client lists no services.
    [[nodiscard]] virtual std::optional<std::vector<HIDTemperatureService>> copyServices(
        std::int32_t usagePage, std::int32_t usage, std::int32_t eventType) = 0;
};

// The HID event system of the platform the program was built with.
std::unique_ptr<HIDEventSystem> makeHIDEventSystem();

}  // namespace orrery::platform
