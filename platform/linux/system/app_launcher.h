// Starts an application bundle's executable with posix_spawn and reaps it through a pidfd watched
// on the run loop.
//
// While the application it started last is still running, a new request starts nothing, unless
// that process has outlived `maximumLifetime`: a short-lived application that is still there by
// then is hung, so it is killed and reaped, and the new one is started.
#pragma once

#include <sys/types.h>

#include <optional>

#include "platform/app_launcher.h"
#include "platform/run_loop.h"

namespace orrery::platform {

class SpawnAppLauncher final : public AppLauncher {
public:
    SpawnAppLauncher(RunLoop& runLoop, double maximumLifetime);
    ~SpawnAppLauncher() override;
    SpawnAppLauncher(const SpawnAppLauncher&) = delete;
    SpawnAppLauncher& operator=(const SpawnAppLauncher&) = delete;

    void openApplication(const std::filesystem::path& appBundle) override;

    // The process started last while it runs (tests).
    [[nodiscard]] std::optional<pid_t> runningChild() const;
    [[nodiscard]] int launches() const { return launches_; }

private:
    void reap();

    RunLoop& runLoop_;
    double maximumLifetime_;
    pid_t child_ = -1;
    int pidfd_ = -1;
    double startedAt_ = 0;
    RunLoop::WatchId watch_ = 0;
    int launches_ = 0;
};

}  // namespace orrery::platform
