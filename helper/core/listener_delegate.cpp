/*
 * Hands every connection a new object before resuming it, so its first request already finds
 * something to answer.
 */
#include "helper/core/listener_delegate.h"

#include <memory>

#include "helper/core/service_object.h"

namespace orrery::helper {

bool ListenerDelegate::shouldAcceptNewConnection(platform::IpcConnection& connection) {
    connection.setExportedObject(std::make_shared<ServiceObject>(cache_, diagnostics_));
    connection.resume();
    return true;
}

}  // namespace orrery::helper
