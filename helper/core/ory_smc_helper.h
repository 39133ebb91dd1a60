// The object exported to each client connection. It holds no state: every request is answered at
// once from the server cache's current snapshot.
#pragma once

#include <functional>

#include "helper/core/ory_smc_helper_server.h"
#include "platform/ipc.h"

namespace orrery {

class ORYSMCHelper final : public platform::ORYXPCRequestData {
public:
    // `server` returns the cache to read (the shared server in the program; any server in tests).
    explicit ORYSMCHelper(std::function<ORYSMCHelperServer&()> server) : server_(std::move(server)) {}

    void getModelDatawithReply(const platform::ReplyBlock& reply) override;
    void getBTDataWithReply(const platform::ReplyBlock& reply) override;

private:
    std::function<ORYSMCHelperServer&()> server_;
};

}  // namespace orrery
