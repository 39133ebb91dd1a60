// A reply is the cached snapshot itself, every entry unchanged, handed over as the shared snapshot
// it is: the snapshot is immutable, so the transport may keep its encoding for every later request
// answered with the same snapshot, and what a client receives never shares state with the cache.
#include "helper/core/service_object.h"

namespace orrery::helper {

void ServiceObject::getModelDatawithReply(const platform::ReplyBlock& reply) {
    reply(cache_.sensors());
}

void ServiceObject::getBTDataWithReply(const platform::ReplyBlock& reply) {
    reply(cache_.bluetoothDevices());
}

void ServiceObject::getSources(const platform::ReplyBlock& reply) {
    reply(diagnostics_.dictionary());
}

}  // namespace orrery::helper
