// The object exported to each client connection. It holds no state: every request is answered at
// once from the sensor cache's current snapshot, or the diagnostics' current facts.
#pragma once

#include "helper/core/diagnostics.h"
#include "helper/core/sensor_cache.h"
#include "platform/ipc.h"

namespace orrery::helper {

class ServiceObject final : public platform::ORYXPCRequestData, public platform::ORYDiagnostics {
public:
    // `cache` and `diagnostics` outlive every connection.
    ServiceObject(const SensorCache& cache, const SourceDiagnostics& diagnostics)
        : cache_(cache), diagnostics_(diagnostics) {}

    void getModelDatawithReply(const platform::ReplyBlock& reply) override;
    void getBTDataWithReply(const platform::ReplyBlock& reply) override;
    void getSources(const platform::ReplyBlock& reply) override;

private:
    const SensorCache& cache_;
    const SourceDiagnostics& diagnostics_;
};

}  // namespace orrery::helper
