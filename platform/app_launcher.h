// Opening an application bundle, as a user double-clicking it would: nothing is awaited and no
// result is reported.
//
// Like the desktop's "open", an application that this launcher started and that is still running
// is not started a second time. The launched process is reaped; none is left behind as a zombie.
#pragma once

#include <filesystem>

namespace orrery::platform {

class AppLauncher {
public:
    virtual ~AppLauncher() = default;
    // Starts the executable of the bundle at `appBundle` without arguments.
    virtual void openApplication(const std::filesystem::path& appBundle) = 0;
};

// The process's launcher; its children are watched on the main run loop.
AppLauncher& appLauncher();

}  // namespace orrery::platform
