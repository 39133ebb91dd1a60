// The controller on Linux. No driver is reached yet: open fails and so does every exchange, as on
// a Mac without the controller service.
#include "platform/smc_client.h"

namespace orrery::platform {

namespace {

class NoController : public SMCUserClient {
public:
    std::uint32_t open() override { return 0; }
    int call(std::uint32_t, const SMCParamBlock&, SMCParamBlock&, std::size_t&) override { return -1; }
    void close() override {}
};

}  // namespace

std::unique_ptr<SMCUserClient> makeSMCUserClient() { return std::make_unique<NoController>(); }

}  // namespace orrery::platform
