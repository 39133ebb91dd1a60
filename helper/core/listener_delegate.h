// The service listener's delegate: accepts every client connection and gives each its own exported
// object on the sensor cache and the source diagnostics.
//
// Both must exist before the listener is resumed and outlive the listener (the objects it
// exported answer on the bus thread until the listener is gone).
#pragma once

#include "helper/core/diagnostics.h"
#include "helper/core/sensor_cache.h"
#include "platform/ipc.h"

namespace orrery::helper {

class ListenerDelegate final : public platform::IpcListenerDelegate {
public:
    ListenerDelegate(const SensorCache& cache, const SourceDiagnostics& diagnostics)
        : cache_(cache), diagnostics_(diagnostics) {}

    bool shouldAcceptNewConnection(platform::IpcConnection& connection) override;

private:
    const SensorCache& cache_;
    const SourceDiagnostics& diagnostics_;
};

}  // namespace orrery::helper
