// The simulated programs' controller: the one of the process's machine file.
#include "platform/sim/smc_client.h"

namespace orrery::platform {

std::unique_ptr<SMCUserClient> makeSMCUserClient() {
    return std::make_unique<sim::SimSMCUserClient>(sim::currentMachine());
}

}  // namespace orrery::platform
