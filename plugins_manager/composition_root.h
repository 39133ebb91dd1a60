// The plugins manager's object graph, built in one place: the platform's login items and alert, the
// login-item control, the window, the plug-in copy. The program's entry calls it with nothing; test
// and measuring drivers link the same graph and add a hook.
//
// Returns the application's exit status: 0 once the window has been closed.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

class QWidget;

namespace orrery::plugins_manager {

class ManagerWindow;

struct ManagerLaunch {
    // The manager bundle to run as; absent: the bundle holding the running program.
    std::optional<std::filesystem::path> managerBundle;
    // Runs once the window is shown and the plug-ins are copied, before the event loop starts.
    std::function<void(ManagerWindow&)> started;
};

int runPluginsManager(const char* programName, const ManagerLaunch& launch);

// Shows `window` in front of the others and makes it active, then runs `copyPlugins`: the copy
// starts once the window is up.
void showThenCopyPlugins(QWidget& window, const std::function<void()>& copyPlugins);

}  // namespace orrery::plugins_manager
