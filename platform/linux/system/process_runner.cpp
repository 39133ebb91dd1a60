// Child processes watched on the run loop through pidfds.
//
// Each run owns a pipe for the child's standard output and a pidfd. The pipe is drained whenever
// it is readable, so a child writing megabytes never blocks on a full pipe; the pidfd becomes
// readable when the child ends, and the child is then reaped through it (never with waitpid(-1), so
// children started elsewhere in the process are left alone). Signals go through the pidfd too, so
// a recycled pid can never be hit. A run completes once its child is reaped and its output has
// reached end of file, or, when it was stopped, once it is reaped.
//
// A run costs the loop one wake-up of its own when the child ends, besides one per burst of output:
//  - the child is forked, not spawned with vfork, so the loop's thread never sleeps until the child
//    has called exec; an exec that fails reaches the parent through a close-on-exec pipe, read
//    once the child has ended;
//  - the runner holds the output pipe's write end itself until the child is reaped, so the child's
//    exit does not wake the loop a second time with the pipe's hang-up; once reaped, the runner
//    lets go of it and reads what is left, and end of file then comes at once unless something the
//    child started still holds the pipe (the run then completes kOutputGraceSeconds later).
#include "platform/process_runner.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <stdexcept>
#include <optional>

#include "platform/run_loop.h"

extern char** environ;

namespace orrery::platform {

namespace {

// Direct system calls: the C library's declarations of these are not usable from C++ everywhere.
int pidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int pidfdSignal(int pidfd, int signal) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0)); }

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// In the child between fork and exec: only async-signal-safe calls. Never returns.
[[noreturn]] void execChild(const char* path, char* const argv[], int outputFd, int errorFd) {
    // Default dispositions first, then an empty mask: nothing the parent set up runs in the child.
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal)
        if (signal != SIGKILL && signal != SIGSTOP) ::sigaction(signal, &defaultAction, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // A process group of its own (its id is the child's pid), so a stop reaches its descendants.
    ::setpgid(0, 0);
    int error = 0;
    if (::dup2(outputFd, STDOUT_FILENO) < 0) error = errno;
    // Nothing but standard input, output and error reaches the program.
    if (error == 0 && ::syscall(SYS_close_range, STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC) != 0) error = errno;
    if (error == 0) {
        ::execve(path, argv, environ);
        error = errno;
    }
    while (::write(errorFd, &error, sizeof error) < 0 && errno == EINTR) {
    }
    ::_exit(127);
}

// The child leads a process group of its own; whatever it started is in that group unless it left
// on purpose. Signalling the group ends those too, so nothing of a stopped run is left behind.
void signalGroup(pid_t group, int signal) {
    if (group > 0) ::kill(-group, signal);
}

void killAndReap(int pidfd, pid_t group) {
    signalGroup(group, SIGKILL);
    pidfdSignal(pidfd, SIGKILL);
    siginfo_t info{};
    while (waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED) < 0 && errno == EINTR) {
    }
}

class PidfdProcessRunner final : public ProcessRunner {
public:
    explicit PidfdProcessRunner(RunLoop& loop) : loop_(loop) {}
    ~PidfdProcessRunner() override;

    void run(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
             const ProcessOptions& options, Completion completion) override;
    [[nodiscard]] std::size_t runningCount() const override { return runs_.size(); }

private:
    struct Run {
        pid_t pid = -1;
        int pidfd = -1;
        int pipeFd = -1;
        int pipeWriteFd = -1;  // held until the child is reaped, so its exit makes no hang-up
        int execErrorFd = -1;  // the errno of a failed exec, written by the child
        std::optional<RunLoop::WatchId> pidWatch, pipeWatch;
        std::optional<RunLoop::TimerId> limitTimer, killTimer, outputGraceTimer;
        std::size_t maxOutput = 0;
        std::string output;
        bool reaped = false;
        ProcessResult::Ending ending = ProcessResult::Ending::Exited;
        int status = 0;
        std::optional<ProcessResult::Ending> stoppedFor;
        Completion completion;
    };
    using RunId = std::uint64_t;

    void onPipeReadable(RunId id);
    void onChildEnded(RunId id);
    void onTimeLimit(RunId id);
    void onOutputGraceOver(RunId id);
    void stop(RunId id, ProcessResult::Ending reason);
    void closePipe(Run& run);
    void finishIfDone(RunId id);
    void release(Run& run);

    RunLoop& loop_;
    RunId nextId_ = 1;
    std::map<RunId, std::unique_ptr<Run>> runs_;
};

PidfdProcessRunner::~PidfdProcessRunner() {
    for (auto& [id, run] : runs_) {
        if (!run->reaped) killAndReap(run->pidfd, run->pid);
        else signalGroup(run->pid, SIGKILL);
        release(*run);
    }
}

void PidfdProcessRunner::release(Run& run) {
    closePipe(run);
    closeFd(run.pipeWriteFd);
    closeFd(run.execErrorFd);
    if (run.pidWatch) loop_.unwatch(*run.pidWatch);
    if (run.limitTimer) loop_.cancel(*run.limitTimer);
    if (run.killTimer) loop_.cancel(*run.killTimer);
    if (run.outputGraceTimer) loop_.cancel(*run.outputGraceTimer);
    run.pidWatch.reset();
    run.limitTimer.reset();
    run.killTimer.reset();
    run.outputGraceTimer.reset();
    if (run.pidfd >= 0) ::close(run.pidfd);
    run.pidfd = -1;
}

void PidfdProcessRunner::closePipe(Run& run) {
    if (run.pipeWatch) loop_.unwatch(*run.pipeWatch);
    run.pipeWatch.reset();
    if (run.pipeFd >= 0) ::close(run.pipeFd);
    run.pipeFd = -1;
}

void PidfdProcessRunner::run(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                             const ProcessOptions& options, Completion completion) {
    auto failLater = [this, &completion](int error) {
        loop_.post([completion = std::move(completion), error] {
            ProcessResult result;
            result.ending = ProcessResult::Ending::LaunchFailed;
            result.status = error;
            completion(std::move(result));
        });
    };

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return failLater(errno);
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    int errorPipe[2];
    if (pipe2(errorPipe, O_CLOEXEC) != 0) {
        const int error = errno;
        ::close(fds[0]);
        ::close(fds[1]);
        return failLater(error);
    }

    // Everything the child needs is made before the fork: after it, the child may not allocate.
    const std::string path = executable.string();
    std::vector<std::string> argvStorage;
    argvStorage.push_back(path);
    argvStorage.insert(argvStorage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : argvStorage) argv.push_back(a.data());
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid == 0) execChild(path.c_str(), argv.data(), fds[1], errorPipe[1]);
    ::close(errorPipe[1]);
    if (pid < 0) {
        const int error = errno;
        ::close(fds[0]);
        ::close(fds[1]);
        ::close(errorPipe[0]);
        return failLater(error);
    }
    // Also from this side, so the group exists before any stop can be sent to it (fails harmlessly
    // once the child has called exec).
    ::setpgid(pid, pid);

    // The child stays a zombie until reaped here, so the pidfd always refers to it.
    const int pidfd = pidfdOpen(pid);
    if (pidfd < 0) {
        const int error = errno;
        ::kill(pid, SIGKILL);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        ::close(fds[0]);
        ::close(fds[1]);
        ::close(errorPipe[0]);
        return failLater(error);
    }

    const RunId id = nextId_++;
    auto run = std::make_unique<Run>();
    run->pid = pid;
    run->pidfd = pidfd;
    run->pipeFd = fds[0];
    run->pipeWriteFd = fds[1];
    run->execErrorFd = errorPipe[0];
    run->maxOutput = options.maxOutputBytes;
    run->completion = std::move(completion);
    try {
        run->pipeWatch = loop_.watchReadable(run->pipeFd, [this, id] { onPipeReadable(id); });
        run->pidWatch = loop_.watchReadable(run->pidfd, [this, id] { onChildEnded(id); });
        run->limitTimer = loop_.postAfter(options.timeLimitSeconds, [this, id] { onTimeLimit(id); });
    } catch (const std::exception&) {
        // The loop cannot watch the child (out of descriptors or memory): end it now.
        killAndReap(run->pidfd, run->pid);
        completion = std::move(run->completion);
        release(*run);
        return failLater(EMFILE);
    }
    runs_.emplace(id, std::move(run));
}

void PidfdProcessRunner::onPipeReadable(RunId id) {
    auto it = runs_.find(id);
    if (it == runs_.end()) return;
    Run& run = *it->second;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(run.pipeFd, buffer, sizeof buffer);
        if (n > 0) {
            const auto count = static_cast<std::size_t>(n);
            if (run.output.size() + count > run.maxOutput) {
                run.output.append(buffer, run.maxOutput - run.output.size());
                closePipe(run);
                stop(id, ProcessResult::Ending::OutputTooLarge);
                break;
            }
            run.output.append(buffer, count);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;  // nothing more for now
        closePipe(run);  // end of file, or an error that ends the output all the same
        break;
    }
    finishIfDone(id);
}

void PidfdProcessRunner::onChildEnded(RunId id) {
    auto it = runs_.find(id);
    if (it == runs_.end()) return;
    Run& run = *it->second;
    siginfo_t info{};
    if (waitid(P_PIDFD, static_cast<id_t>(run.pidfd), &info, WEXITED | WNOHANG) < 0) {
        if (errno == EINTR || errno == EAGAIN) return;
        info.si_code = CLD_KILLED;  // cannot be waited for: nothing is left to wait on
        info.si_status = 0;
    } else if (info.si_pid == 0) {
        return;  // not ended yet
    }
    run.reaped = true;
    if (run.pidWatch) loop_.unwatch(*run.pidWatch);
    run.pidWatch.reset();
    if (info.si_code == CLD_EXITED) {
        run.ending = ProcessResult::Ending::Exited;
    } else {
        run.ending = ProcessResult::Ending::Signaled;
    }
    run.status = info.si_status;
    // An exec that failed left its errno; one that succeeded closed the pipe with nothing in it.
    int execError = 0;
    if (run.execErrorFd >= 0 && ::read(run.execErrorFd, &execError, sizeof execError) == sizeof execError) {
        run.ending = ProcessResult::Ending::LaunchFailed;
        run.status = execError;
        closePipe(run);
    }
    closeFd(run.execErrorFd);
    // Only what the child started can still write: end of file comes once they are gone too.
    closeFd(run.pipeWriteFd);
    // Whatever the child wrote before it ended is in the pipe now.
    if (run.pipeFd >= 0) {
        onPipeReadable(id);  // finishes the run when end of file comes
        auto again = runs_.find(id);
        if (again != runs_.end() && again->second->pipeFd >= 0 && !again->second->stoppedFor) {
            // Something the child started still holds its output. The child's report is whole once
            // the child has ended: it is taken after a short grace, not thrown away at the limit.
            again->second->outputGraceTimer =
                loop_.postAfter(kOutputGraceSeconds, [this, id] { onOutputGraceOver(id); });
        }
        return;
    }
    finishIfDone(id);
}

void PidfdProcessRunner::onOutputGraceOver(RunId id) {
    auto it = runs_.find(id);
    if (it == runs_.end()) return;
    Run& run = *it->second;
    run.outputGraceTimer.reset();
    onPipeReadable(id);  // what was written since; may finish the run
    it = runs_.find(id);
    if (it == runs_.end()) return;
    // The run is over: what the child left running goes with it, as with a stopped run.
    signalGroup(it->second->pid, SIGKILL);
    closePipe(*it->second);
    finishIfDone(id);
}

void PidfdProcessRunner::onTimeLimit(RunId id) {
    auto it = runs_.find(id);
    if (it == runs_.end()) return;
    it->second->limitTimer.reset();
    if (it->second->reaped) {
        // The child has ended but something it started still holds its output open: it is hung
        // past the limit, and the run ends now.
        it->second->stoppedFor = ProcessResult::Ending::TimedOut;
        signalGroup(it->second->pid, SIGKILL);
        closePipe(*it->second);
        finishIfDone(id);
        return;
    }
    stop(id, ProcessResult::Ending::TimedOut);
}

void PidfdProcessRunner::stop(RunId id, ProcessResult::Ending reason) {
    Run& run = *runs_.at(id);
    if (run.stoppedFor) return;
    run.stoppedFor = reason;
    if (run.reaped) return;
    signalGroup(run.pid, SIGTERM);
    pidfdSignal(run.pidfd, SIGTERM);
    run.killTimer = loop_.postAfter(kGraceSeconds, [this, id] {
        auto it = runs_.find(id);
        if (it == runs_.end()) return;
        it->second->killTimer.reset();
        if (!it->second->reaped) {
            signalGroup(it->second->pid, SIGKILL);
            pidfdSignal(it->second->pidfd, SIGKILL);
        }
    });
}

void PidfdProcessRunner::finishIfDone(RunId id) {
    auto it = runs_.find(id);
    if (it == runs_.end()) return;
    Run& run = *it->second;
    if (!run.reaped) return;
    if (run.pipeFd >= 0 && !run.stoppedFor) return;
    std::unique_ptr<Run> done = std::move(it->second);
    runs_.erase(it);
    // A stopped run leaves nothing behind: what the child started and what ignored the stop ends too.
    if (done->stoppedFor) signalGroup(done->pid, SIGKILL);
    release(*done);
    ProcessResult result;
    result.ending = done->stoppedFor ? *done->stoppedFor : done->ending;
    result.status = done->status;
    result.standardOutput = std::move(done->output);
    done->completion(std::move(result));
}

}  // namespace

std::unique_ptr<ProcessRunner> makeProcessRunner(RunLoop& loop) { return std::make_unique<PidfdProcessRunner>(loop); }

}  // namespace orrery::platform
