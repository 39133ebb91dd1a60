#include "helper/core/ory_smc_helper.h"

#include "helper/core/reply.h"

namespace orrery {

void ORYSMCHelper::getModelDatawithReply(const platform::ReplyBlock& reply) {
    const auto snapshot = server_().smcData();
    reply(sensorReply(*snapshot));
}

void ORYSMCHelper::getBTDataWithReply(const platform::ReplyBlock& reply) {
    const auto snapshot = server_().btData();
    reply(bluetoothReply(*snapshot));
}

}  // namespace orrery
