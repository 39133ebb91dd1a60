#include "platform/linux/system/app_launcher.h"

#include <unistd.h>

#include "platform/bundle.h"

namespace orrery::platform {

SpawnAppLauncher::SpawnAppLauncher(RunLoop& runLoop, double timeLimit)
    : runner_(makeProcessRunner(runLoop)), timeLimit_(timeLimit) {}

std::optional<std::filesystem::path> SpawnAppLauncher::executableOf(const std::filesystem::path& appBundle) {
    if (!resolvedExecutable_.empty() && resolvedBundle_ == appBundle &&
        ::access(resolvedExecutable_.c_str(), X_OK) == 0)
        return resolvedExecutable_;
    resolvedExecutable_.clear();
    const auto executable = Bundle(appBundle).executablePath();
    if (!executable || ::access(executable->c_str(), X_OK) != 0) return std::nullopt;
    resolvedBundle_ = appBundle;
    resolvedExecutable_ = *executable;
    return executable;
}

void SpawnAppLauncher::openApplication(const std::filesystem::path& appBundle) {
    if (isRunning()) return;  // like activating the running application
    const auto executable = executableOf(appBundle);
    if (!executable) return;
    ProcessOptions options;
    options.timeLimitSeconds = timeLimit_;
    // An application prints little or nothing; what it prints is not looked at.
    options.maxOutputBytes = 1u << 20;
    ++launches_;
    // Like a double-click: the program gets no arguments (argv holds only its own path).
    runner_->run(*executable, {}, options, [](ProcessResult) {});
}

AppLauncher& appLauncher() {
    // The reporter bounds its own run at 20 s; one still running at 30 s is hung, and is gone
    // before the next launch 40 s after the last.
    static SpawnAppLauncher launcher(mainRunLoop(), 30.0);
    return launcher;
}

}  // namespace orrery::platform
