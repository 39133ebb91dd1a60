// Linux has no HID event system that publishes die temperature services (the Apple-silicon
// temperature sensors are not exposed as HID services by any Linux driver today), so the list of
// services is always absent and the HID readings are empty.
#include "platform/hid_sensors.h"

namespace orrery::platform {

namespace {

class NoHIDEventSystem final : public HIDEventSystem {
public:
    std::optional<std::vector<HIDTemperatureService>> copyServices(std::int32_t, std::int32_t, std::int32_t) override {
        return std::nullopt;
    }
};

}  // namespace

std::unique_ptr<HIDEventSystem> makeHIDEventSystem() { return std::make_unique<NoHIDEventSystem>(); }

}  // namespace orrery::platform
