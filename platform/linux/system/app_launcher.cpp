#include "platform/linux/system/app_launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/bundle.h"

extern char** environ;

namespace orrery::platform {

namespace {
int openPidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
}  // namespace

SpawnAppLauncher::SpawnAppLauncher(RunLoop& runLoop, double maximumLifetime)
    : runLoop_(runLoop), maximumLifetime_(maximumLifetime) {}

SpawnAppLauncher::~SpawnAppLauncher() {
    if (child_ > 0) {
        // The application outlives the launcher, as it would outlive the desktop's "open"; only
        // the watch is released. The process is reparented and reaped by init.
        runLoop_.unwatch(watch_);
        ::close(pidfd_);
    }
}

std::optional<pid_t> SpawnAppLauncher::runningChild() const {
    if (child_ > 0) return child_;
    return std::nullopt;
}

void SpawnAppLauncher::reap() {
    if (child_ <= 0) return;
    // The pidfd is readable once the child has ended; WNOHANG keeps a spurious wake-up harmless.
    if (::waitpid(child_, nullptr, WNOHANG) == 0) return;
    runLoop_.unwatch(watch_);
    ::close(pidfd_);
    pidfd_ = -1;
    child_ = -1;
}

void SpawnAppLauncher::openApplication(const std::filesystem::path& appBundle) {
    if (child_ > 0) {
        if (runLoop_.now() - startedAt_ < maximumLifetime_) return;  // still running: like activating it
        ::kill(child_, SIGKILL);
        ::waitpid(child_, nullptr, 0);
        runLoop_.unwatch(watch_);
        ::close(pidfd_);
        pidfd_ = -1;
        child_ = -1;
    }
    const auto executable = Bundle(appBundle).executablePath();
    if (!executable) return;
    const std::string path = executable->string();
    std::string name = executable->filename().string();
    char* argv[] = {name.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The application gets no input of ours.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The helper blocks SIGTERM and SIGINT for its own loop; the application gets the defaults.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) return;
    ++launches_;
    const int pidfd = openPidfd(pid);
    if (pidfd < 0) {
        // Without a pidfd the child cannot be watched; wait for it rather than leave a zombie.
        ::waitpid(pid, nullptr, 0);
        return;
    }
    child_ = pid;
    pidfd_ = pidfd;
    startedAt_ = runLoop_.now();
    watch_ = runLoop_.watchReadable(pidfd_, [this] { reap(); });
}

AppLauncher& appLauncher() {
    // A reporter bounds its own run well below this; one still alive after it is hung.
    static SpawnAppLauncher launcher(mainRunLoop(), 35.0);
    return launcher;
}

}  // namespace orrery::platform
