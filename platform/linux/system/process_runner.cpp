// Child processes watched on the run loop through pidfds.
//
// Each run owns a pipe for the child's standard output and a pidfd. The pipe is drained whenever
// it is readable, so a child writing megabytes never blocks on a full pipe; the pidfd becomes
// readable when the child ends, and the child is then reaped through it (never with waitpid(-1), so
// children started elsewhere in the process are left alone). Signals go through the pidfd too, so
// a recycled pid can never be hit. A run completes once its child is reaped and its output has
// reached end of file, or, when it was stopped, once it is reaped.
//
// A child is started with posix_spawn, which shares the address space with the parent until exec
// (the C library clones with CLONE_VM | CLONE_VFORK): nothing is copied and no page fault follows,
// however large the helper is. The loop's thread waits only for that exec (a sleep within the step
// that starts the run, not a wake-up of its own), and learns from the spawn itself when it failed,
// with its errno. The child's own set-up is the spawn's: a process
// group of its own, every signal at its default disposition, none blocked, and standard output on
// the pipe with every descriptor above standard error closed.
//
// A run costs the loop one wake-up of its own when the child ends, besides one per burst of output:
// the runner holds the output pipe's write end itself until the child is reaped, so the child's
// exit does not wake the loop a second time with the pipe's hang-up; once reaped, the runner lets
// go of it and reads what is left, and end of file then comes at once unless something the child
// started still holds the pipe (the run then completes kOutputGraceSeconds later).
#include "platform/process_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

// posix_spawn's attributes and file actions, released with the object.
class SpawnSetup {
public:
    SpawnSetup() {
        attributesError_ = ::posix_spawnattr_init(&attributes_);
        actionsError_ = ::posix_spawn_file_actions_init(&actions_);
    }
    ~SpawnSetup() {
        if (attributesError_ == 0) ::posix_spawnattr_destroy(&attributes_);
        if (actionsError_ == 0) ::posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // Sets up a child whose standard output is `outputFd`; 0, or the errno of what failed.
    int prepare(int outputFd) {
        if (attributesError_ != 0) return attributesError_;
        if (actionsError_ != 0) return actionsError_;
        // Default dispositions for every signal, then an empty mask: nothing the parent set up
        // (handlers, ignored or blocked signals) reaches the child. The set has every bit on:
        // sigfillset leaves out the C library's own two signals (32 and 33), which the spawn would
        // then leave ignored in the child, and an ignored signal stays ignored across exec.
        sigset_t all, none;
        std::memset(&all, 0xff, sizeof all);
        sigemptyset(&none);
        // A process group of its own (its id is the child's pid), so a stop reaches its
        // descendants; it exists once the spawn returns.
        const short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP;
        if (const int e = ::posix_spawnattr_setsigdefault(&attributes_, &all); e != 0) return e;
        if (const int e = ::posix_spawnattr_setsigmask(&attributes_, &none); e != 0) return e;
        if (const int e = ::posix_spawnattr_setpgroup(&attributes_, 0); e != 0) return e;
        if (const int e = ::posix_spawnattr_setflags(&attributes_, flags); e != 0) return e;
        if (const int e = ::posix_spawn_file_actions_adddup2(&actions_, outputFd, STDOUT_FILENO); e != 0) return e;
        // Nothing but standard input, output and error reaches the program.
        return ::posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
    }

    const posix_spawnattr_t* attributes() const { return &attributes_; }
    const posix_spawn_file_actions_t* actions() const { return &actions_; }

private:
    posix_spawnattr_t attributes_;
    posix_spawn_file_actions_t actions_;
    int attributesError_;
    int actionsError_;
};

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

    const std::string path = executable.string();
    std::vector<std::string> argvStorage;
    argvStorage.push_back(path);
    argvStorage.insert(argvStorage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : argvStorage) argv.push_back(a.data());
    argv.push_back(nullptr);

    // The spawn returns once the child has called exec, or with the errno of what failed before or
    // in exec (the child is then reaped already).
    pid_t pid = -1;
    SpawnSetup setup;
    int error = setup.prepare(fds[1]);
    if (error == 0) error = ::posix_spawn(&pid, path.c_str(), setup.actions(), setup.attributes(), argv.data(), environ);
    if (error != 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return failLater(error);
    }

    // The child stays a zombie until reaped here, so the pidfd always refers to it.
    const int pidfd = pidfdOpen(pid);
    if (pidfd < 0) {
        const int openError = errno;
        ::kill(pid, SIGKILL);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        ::close(fds[0]);
        ::close(fds[1]);
        return failLater(openError);
    }

    const RunId id = nextId_++;
    auto run = std::make_unique<Run>();
    run->pid = pid;
    run->pidfd = pidfd;
    run->pipeFd = fds[0];
    run->pipeWriteFd = fds[1];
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
