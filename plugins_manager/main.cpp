// OrreryPluginsManager: the window with the helper's launch-at-login switch. The same entry is
// linked with the real platform and with the simulated one.
//
// Exit status 0 once the window has been closed; 1 when the platform cannot be prepared (its
// message goes to standard error).
#include <cstdio>

#include "platform/process_platform.h"
#include "plugins_manager/composition_root.h"

int main(int, char** argv) {
    if (auto prepared = orrery::platform::preparePlatform(); !prepared) {
        std::fprintf(stderr, "OrreryPluginsManager: %s\n", prepared.error().c_str());
        return 1;
    }
    return orrery::plugins_manager::runPluginsManager(argv[0], {});
}
