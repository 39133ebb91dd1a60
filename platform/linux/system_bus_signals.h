// Signals received from the system bus on a bus thread of their own.
//
// Each handler is called on the bus thread; it must only read the message and hand what it learned
// to another thread. Without a system bus (or when a match cannot be added) nothing is ever
// delivered and nothing else changes: connected() tells which.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <sdbus-c++/sdbus-c++.h>

#include "platform/linux/system/bus_thread.h"

namespace orrery::platform {

class SystemBusSignals {
public:
    using Handler = std::function<void(sdbus::Message&)>;
    // `matches`: (match rule, handler) pairs. The matches are in force when the constructor returns.
    explicit SystemBusSignals(std::vector<std::pair<std::string, Handler>> matches);
    // Stops the bus thread before anything is released, so no handler runs afterwards.
    ~SystemBusSignals();
    SystemBusSignals(const SystemBusSignals&) = delete;
    SystemBusSignals& operator=(const SystemBusSignals&) = delete;

    [[nodiscard]] bool connected() const { return connection_ != nullptr; }

private:
    std::unique_ptr<sdbus::IConnection> connection_;
    std::vector<sdbus::Slot> slots_;
    BusThread thread_;
};

}  // namespace orrery::platform
