// The object exported to each client connection. It holds no state: every request is answered at
// once from the sensor cache's current snapshot.
#pragma once

#include "helper/core/sensor_cache.h"
#include "platform/ipc.h"

namespace orrery::helper {

class ServiceObject final : public platform::ORYXPCRequestData {
public:
    // `cache` outlives every connection.
    explicit ServiceObject(const SensorCache& cache) : cache_(cache) {}

    void getModelDatawithReply(const platform::ReplyBlock& reply) override;
    void getBTDataWithReply(const platform::ReplyBlock& reply) override;

private:
    const SensorCache& cache_;
};

}  // namespace orrery::helper
