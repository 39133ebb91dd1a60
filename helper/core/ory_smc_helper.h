// The object exported to each client connection. It holds no state: every request is answered at
// once from the server cache's current snapshot.
#pragma once

#include "helper/core/ory_smc_helper_server.h"
#include "platform/ipc.h"

namespace orrery {

class ORYSMCHelper final : public platform::ORYXPCRequestData {
public:
    // `server` is the cache to read; it outlives every connection.
    explicit ORYSMCHelper(ORYSMCHelperServer& server) : server_(server) {}

    void getModelDatawithReply(const platform::ReplyBlock& reply) override;
    void getBTDataWithReply(const platform::ReplyBlock& reply) override;

private:
    ORYSMCHelperServer& server_;
};

}  // namespace orrery
