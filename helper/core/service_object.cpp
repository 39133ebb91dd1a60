// A reply is the cached snapshot itself, every entry unchanged: the snapshot is immutable and the
// transport copies it into its message, so what a client receives never shares state with the cache
// and nothing is copied twice per request.
#include "helper/core/service_object.h"

namespace orrery::helper {

void ServiceObject::getModelDatawithReply(const platform::ReplyBlock& reply) {
    const auto snapshot = cache_.sensors();
    reply(*snapshot);
}

void ServiceObject::getBTDataWithReply(const platform::ReplyBlock& reply) {
    const auto snapshot = cache_.bluetoothDevices();
    reply(*snapshot);
}

void ServiceObject::getSources(const platform::ReplyBlock& reply) {
    const auto facts = diagnostics_.dictionary();
    reply(*facts);
}

}  // namespace orrery::helper
