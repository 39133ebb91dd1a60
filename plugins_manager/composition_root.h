// The plugins manager's object graph, built in one place: the platform's login items and alert, the
// login-item control, the delegate and its window, the plug-in copy. The program's entry calls it
// with nothing; test and measuring drivers link the same graph and add a hook.
//
// Returns the application's exit status: 0 once the window has been closed.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

namespace orrery::plugins_manager {

class AppDelegate;

struct ManagerLaunch {
    // The manager bundle to run as; absent: the bundle holding the running program.
    std::optional<std::filesystem::path> managerBundle;
    // Runs once the application and the delegate exist and the launch is queued, before the event
    // loop starts; work it posts runs after the window has been set up.
    std::function<void(AppDelegate&)> started;
};

int runPluginsManager(const char* programName, const ManagerLaunch& launch);

}  // namespace orrery::plugins_manager
