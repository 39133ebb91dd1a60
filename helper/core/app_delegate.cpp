/*
 * The exported object is set before the connection is resumed, so a resumed connection has one to
 * answer it.
 */
#include "helper/core/app_delegate.h"

#include <memory>

#include "helper/core/ory_smc_helper.h"

namespace orrery {

bool AppDelegate::shouldAcceptNewConnection(platform::IpcConnection& connection) {
    connection.setExportedObject(std::make_shared<ORYSMCHelper>(server_));
    connection.resume();
    return true;
}

}  // namespace orrery
