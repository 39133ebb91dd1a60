// The plugins manager's platform services on Linux besides its login items: the alert is the
// toolkit's own (the program supplies it), and the one applications folder is the one the build
// installs the manager bundle into (ORRERY_APPLICATIONS_DIR), so the warning and the install agree.
#include <string>

#include "platform/manager_platform.h"

#ifndef ORRERY_APPLICATIONS_DIR
#error "ORRERY_APPLICATIONS_DIR must name the applications folder"
#endif

namespace orrery::platform {

std::unique_ptr<Alert> makePlatformAlert() { return nullptr; }

std::vector<std::string> localApplicationsDirectories() {
    std::string folder = ORRERY_APPLICATIONS_DIR;
    // Configured paths may carry a trailing separator; the folder is compared without one.
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (folder.empty()) return {};
    return {folder};
}

}  // namespace orrery::platform
