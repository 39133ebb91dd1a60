#include <cstdlib>
#include <variant>

#include "platform/process_platform.h"
#include "platform/sim/machine.h"

namespace orrery::platform {

// The simulated programs answer from the machine file named by ORRERY_SIM_MACHINE; without a
// readable, well-formed file they cannot run.
std::optional<std::string> preparePlatform() {
    const char* path = std::getenv("ORRERY_SIM_MACHINE");
    if (path == nullptr || path[0] == '\0')
        return std::string("ORRERY_SIM_MACHINE is not set: it must name the simulated machine file");
    auto loaded = sim::loadMachine(path);
    if (auto* error = std::get_if<sim::LoadError>(&loaded)) return error->message;
    sim::setCurrentMachine(std::move(std::get<sim::Machine>(loaded)));
    return std::nullopt;
}

}  // namespace orrery::platform
