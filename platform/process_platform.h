// Preparing the process's platform before any component uses it.
#pragma once

#include "common/expected.h"

namespace orrery::platform {

// Sets up what the platform the program was built with needs (the simulated machine loads its
// machine file here). The reason, for the user, when the program cannot run.
Expected<void> preparePlatform();

}  // namespace orrery::platform
