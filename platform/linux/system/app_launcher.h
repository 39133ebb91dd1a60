// Starts an application bundle's executable as a child process of ours, watched and reaped on the
// run loop.
//
// While the application it started is still running, a new request starts nothing. A short-lived
// application still running after `timeLimit` is hung: it is stopped (SIGTERM, then SIGKILL), so
// the next request can start a fresh one.
#pragma once

#include <memory>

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
    std::unique_ptr<ProcessRunner> runner_;
    double timeLimit_;
    int launches_ = 0;
};

}  // namespace orrery::platform
