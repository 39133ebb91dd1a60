// Starts an application bundle's executable as a child process of ours, watched and reaped on the
// run loop.
//
// While the application it started is still running, a new request starts nothing. A short-lived
// application still running after `timeLimit` is hung: it is stopped (SIGTERM, then SIGKILL), so
// the next request can start a fresh one.
//
// A bundle's executable is looked up in its Info.plist once: later requests for the same bundle
// start the executable found then, as long as it is still there and executable (otherwise the
// bundle is looked at again), so a launch reads no file.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "platform/app_launcher.h"
#include "platform/process_runner.h"
#include "platform/run_loop.h"

namespace orrery::platform {

class SpawnAppLauncher final : public AppLauncher {
public:
    SpawnAppLauncher(RunLoop& runLoop, double timeLimit);

    void openApplication(const std::filesystem::path& appBundle) override;

    [[nodiscard]] bool isRunning() const { return runner_->runningCount() > 0; }
    [[nodiscard]] int launches() const { return launches_; }

private:
    // The executable of `appBundle`, from the last lookup while it is still executable.
    std::optional<std::filesystem::path> executableOf(const std::filesystem::path& appBundle);

    std::unique_ptr<ProcessRunner> runner_;
    std::filesystem::path resolvedBundle_;
    std::filesystem::path resolvedExecutable_;  // empty until a lookup found one
    double timeLimit_;
    int launches_ = 0;
};

}  // namespace orrery::platform
