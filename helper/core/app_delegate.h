// The listener's delegate: accepts every client connection and gives each its own exported object.
//
// Creating it creates the shared server cache (and with it the first refresh and the timers), so it
// is created on the main thread before the listener is resumed.
#pragma once

#include <functional>

#include "helper/core/ory_smc_helper_server.h"
#include "platform/ipc.h"

namespace orrery {

class AppDelegate final : public platform::IpcListenerDelegate {
public:
    // The program's delegate, on the shared server.
    AppDelegate();
    // A delegate on another server (tests).
    explicit AppDelegate(std::function<ORYSMCHelperServer&()> server);

    bool shouldAcceptNewConnection(platform::IpcConnection& connection) override;

private:
    std::function<ORYSMCHelperServer&()> server_;
};

}  // namespace orrery
