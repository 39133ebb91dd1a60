// Preparing the process's platform before any component uses it.
#pragma once

#include <optional>
#include <string>

namespace orrery::platform {

// Sets up what the platform the program was built with needs (the simulated machine loads its
// machine file here). Returns a message for the user when the program cannot run.
std::optional<std::string> preparePlatform();

}  // namespace orrery::platform
