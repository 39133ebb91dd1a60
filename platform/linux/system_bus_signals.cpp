// A failure to reach the bus or to add a match leaves the object without a connection: no signal
// is delivered, nothing is thrown.
#include "platform/linux/system_bus_signals.h"

namespace orrery::platform {

SystemBusSignals::SystemBusSignals(std::vector<std::pair<std::string, Handler>> matches) {
    try {
        auto connection = sdbus::createSystemBusConnection();
        std::vector<sdbus::Slot> slots;
        for (auto& [rule, handler] : matches) {
            slots.push_back(connection->addMatch(rule, [handler = std::move(handler)](sdbus::Message& message) {
                try {
                    handler(message);
                } catch (const std::exception&) {
                    // A message of another signature than the signal's: not ours to interpret.
                }
            }));
        }
        connection_ = std::move(connection);
        slots_ = std::move(slots);
        // A system bus that goes away (a restart) ends the events, not the program.
        thread_.start(*connection_);
    } catch (const sdbus::Error&) {
        // No system bus: no events.
    }
}

SystemBusSignals::~SystemBusSignals() {
    if (!connection_) return;
    thread_.stop();
    slots_.clear();
    connection_.reset();
}

}  // namespace orrery::platform
