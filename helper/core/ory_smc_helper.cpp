// A reply is the cached snapshot itself, every entry unchanged: the snapshot is immutable and the
// transport copies it into its message, so what a client receives never shares state with the cache
// and nothing is copied twice per request.
#include "helper/core/ory_smc_helper.h"

namespace orrery {

void ORYSMCHelper::getModelDatawithReply(const platform::ReplyBlock& reply) {
    const auto snapshot = server_.smcData();
    reply(*snapshot);
}

void ORYSMCHelper::getBTDataWithReply(const platform::ReplyBlock& reply) {
    const auto snapshot = server_.btData();
    reply(*snapshot);
}

}  // namespace orrery
