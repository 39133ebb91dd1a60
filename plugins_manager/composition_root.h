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
    // Runs in the event loop right after the window's first frame has been drawn and the plug-ins
    // copied. The switch is loaded from the system just after, in the same turn: work this posts
    // finds it loaded.
    std::function<void(ManagerWindow&)> started;
};

int runPluginsManager(const char* programName, const ManagerLaunch& launch);

// Shows `window` in front of the others and makes it active, then runs `copyPlugins` once: in the
// turn of the event loop after the window's first paint, so that the first frame does not wait for
// the copy (see views::afterNextPaint).
void showThenCopyPlugins(QWidget& window, std::function<void()> copyPlugins);

}  // namespace orrery::plugins_manager
