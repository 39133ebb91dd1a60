// The listener's delegate: accepts every client connection and gives each its own exported object
// on the server cache.
//
// The server must exist before the listener is resumed and outlive the delegate; in the program it
// is the shared server, created on the main thread when the composition root asks for it.
#pragma once

#include "helper/core/ory_smc_helper_server.h"
#include "platform/ipc.h"

namespace orrery {

class AppDelegate final : public platform::IpcListenerDelegate {
public:
    explicit AppDelegate(ORYSMCHelperServer& server) : server_(server) {}

    bool shouldAcceptNewConnection(platform::IpcConnection& connection) override;

private:
    ORYSMCHelperServer& server_;
};

}  // namespace orrery
