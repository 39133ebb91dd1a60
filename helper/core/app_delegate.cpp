#include "helper/core/app_delegate.h"

#include <memory>

#include "helper/core/ory_smc_helper.h"

namespace orrery {

AppDelegate::AppDelegate(std::function<ORYSMCHelperServer&()> server) : server_(std::move(server)) {
    server_();  // builds the server now, on this thread, before any connection is accepted
}

bool AppDelegate::shouldAcceptNewConnection(platform::IpcConnection& connection) {
    connection.setExportedObject(std::make_shared<ORYSMCHelper>(server_));
    connection.resume();
    return true;
}

}  // namespace orrery
