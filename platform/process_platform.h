// Preparing the process's platform before any component uses it.
#pragma once

#include "common/expected.h"

namespace orrery::platform {

// Sets up what the platform the program was built with needs (the simulated machine loads its
// machine file here). The reason, for the user, when the program cannot run.
Expected<void> preparePlatform();

class RunLoop;
// Publishes what the platform offers for driving the running helper from outside, delivering on
// `loop`: the simulated machine's control object on the session bus; nothing on the real machine.
// Kept for the rest of the process's life; a failure to publish leaves the helper as it is.
void startHelperControls(RunLoop& loop);

}  // namespace orrery::platform
