// Child processes looked at when the run loop wakes up anyway.
//
// A child is started by ChildStart: it shares the helper's memory until its exec (nothing is
// copied, no page fault follows) and the loop's thread does not wait for that exec. Its standard
// output is an anonymous memory file, not a pipe: the child writes into it without ever blocking,
// and the loop is not woken when it does. The file has a fixed size, sealed, a little beyond the
// output cap, so the child cannot make it hold more (a write past its end fails), and the child's
// output is what lies before the file offset it shares with the runner.
//
// So nothing of a run wakes the loop: the runner looks at its children when the loop wakes up for
// something else (postAtNextWakeUp), before that work runs, and at the latest kLookSeconds after
// the last look. A look reaps the children that have ended (through their pidfds, never with
// waitpid(-1), so children started elsewhere in the process are left alone), and stops those past
// the output cap. Signals go through the pidfd too, so a recycled pid can never be hit. The time
// limit and the grace after SIGTERM are timers, which wake the loop only for a child that is hung.
#include "platform/process_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <vector>

#include "platform/linux/system/child_start.h"
#include "platform/run_loop.h"

#ifndef MFD_NOEXEC_SEAL
#define MFD_NOEXEC_SEAL 0x0008U
#endif
#ifndef PIDFD_SIGNAL_PROCESS_GROUP
#define PIDFD_SIGNAL_PROCESS_GROUP (1U << 2)
#endif

namespace orrery::platform {

namespace {

// Direct system call: the C library's declaration of this one is not usable from C++ everywhere.
int pidfdSignal(int pidfd, int signal, unsigned flags = 0) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, flags));
}

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// How far beyond the cap the output file reaches. The kernel refuses a write into a sealed file
// a page (or a large folio) at a time, from the first one that would pass the file's end: with
// this much room, a child that writes past the cap has its offset passing the cap before it is
// refused, whatever the size of its writes. The file only takes memory as it is written.
constexpr std::size_t kOutputRoom = 2u << 20;

// The child's standard output: an anonymous memory file of a fixed size that nobody can change.
// The descriptor, or -errno.
int makeOutputFile(std::size_t maxOutputBytes) {
    int fd = ::memfd_create("orrery-child-output", MFD_CLOEXEC | MFD_ALLOW_SEALING | MFD_NOEXEC_SEAL);
    if (fd < 0 && errno == EINVAL)  // a kernel without MFD_NOEXEC_SEAL
        fd = ::memfd_create("orrery-child-output", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return -errno;
    constexpr auto kLargest = static_cast<std::size_t>(std::numeric_limits<off_t>::max());
    const std::size_t size = maxOutputBytes < kLargest - kOutputRoom - 1 ? maxOutputBytes + 1 + kOutputRoom : kLargest;
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0 ||
        ::fcntl(fd, F_ADD_SEALS, F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0) {
        const int error = errno;
        ::close(fd);
        return -error;
    }
    return fd;
}

// How much the child (and whatever shares its standard output) has written so far.
std::size_t writtenTo(int outputFd) {
    const off_t offset = ::lseek(outputFd, 0, SEEK_CUR);
    return offset > 0 ? static_cast<std::size_t>(offset) : 0;
}

std::string readOutput(int outputFd, std::size_t size) {
    std::string output(size, '\0');
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(outputFd, output.data() + done, size - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    output.resize(done);
    return output;
}

// The child leads a process group of its own; whatever it started is in that group unless it left
// on purpose. Through the pidfd the group is the child's own even after the child has been reaped
// (its id cannot be taken by another group while the pidfd is held); kernels before 6.9 signal it
// by number.
void signalGroup(int pidfd, pid_t group, int signal) {
    if (pidfdSignal(pidfd, signal, PIDFD_SIGNAL_PROCESS_GROUP) == 0 || errno == ESRCH) return;
    if (group > 0) ::kill(-group, signal);
}

// Reaps the child if it has ended: its siginfo, or nothing while it runs.
std::optional<siginfo_t> reap(int pidfd, bool wait) {
    siginfo_t info{};
    // __WALL: the child sends no signal when it ends (see ChildStart).
    const int options = WEXITED | __WALL | (wait ? 0 : WNOHANG);
    int r;
    while ((r = ::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, options)) < 0 && errno == EINTR) {
    }
    if (r < 0) {
        // Cannot be waited for (not our child any more): nothing is left to wait on.
        info.si_code = CLD_KILLED;
        info.si_status = 0;
        return info;
    }
    if (info.si_pid == 0) return std::nullopt;
    return info;
}

class LookingProcessRunner final : public ProcessRunner {
public:
    explicit LookingProcessRunner(RunLoop& loop) : loop_(loop) {}
    ~LookingProcessRunner() override;

    void run(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
             const ProcessOptions& options, Completion completion) override;
    [[nodiscard]] std::size_t runningCount() const override { return runs_.size(); }

private:
    struct Run {
        std::unique_ptr<ChildStart> child;  // kept until the child is reaped: it shares our memory until exec
        int pidfd = -1;
        int outputFd = -1;
        std::size_t maxOutput = 0;
        std::optional<RunLoop::TimerId> limitTimer, killTimer;
        std::optional<ProcessResult::Ending> stoppedFor;
        Completion completion;
    };
    using RunId = std::uint64_t;

    // Sends signal `number` to the child's group and to the child itself (which may have left it).
    static void signalRun(const Run& run, int number);
    // Kills the child and its group, waits for it and lets go of the run's resources.
    void endNow(Run& run);
    void lookLater();
    void look();
    void lookAt(RunId id);
    void stop(RunId id, ProcessResult::Ending reason);
    void complete(RunId id, const siginfo_t& info);
    void release(Run& run);

    RunLoop& loop_;
    RunId nextId_ = 1;
    std::map<RunId, std::unique_ptr<Run>> runs_;
    std::optional<RunLoop::TimerId> nextLook_;
};

LookingProcessRunner::~LookingProcessRunner() {
    if (nextLook_) loop_.cancel(*nextLook_);
    for (auto& [id, run] : runs_) endNow(*run);
}

void LookingProcessRunner::signalRun(const Run& run, int number) {
    signalGroup(run.pidfd, run.child->pid(), number);
    pidfdSignal(run.pidfd, number);
}

void LookingProcessRunner::endNow(Run& run) {
    signalRun(run, SIGKILL);
    reap(run.pidfd, true);
    release(run);
}

void LookingProcessRunner::release(Run& run) {
    if (run.limitTimer) loop_.cancel(*run.limitTimer);
    if (run.killTimer) loop_.cancel(*run.killTimer);
    run.limitTimer.reset();
    run.killTimer.reset();
    closeFd(run.outputFd);
    closeFd(run.pidfd);
}

void LookingProcessRunner::run(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                               const ProcessOptions& options, Completion completion) {
    auto failLater = [this, &completion](int error) {
        loop_.post([completion = std::move(completion), error] {
            ProcessResult result;
            result.ending = ProcessResult::Ending::LaunchFailed;
            result.status = error;
            completion(std::move(result));
        });
    };

    const int outputFd = makeOutputFile(options.maxOutputBytes);
    if (outputFd < 0) return failLater(-outputFd);
    auto run = std::make_unique<Run>();
    run->outputFd = outputFd;
    run->maxOutput = options.maxOutputBytes;
    std::vector<std::string> argv;
    argv.reserve(arguments.size() + 1);
    argv.push_back(executable.string());
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    run->child = std::make_unique<ChildStart>(executable.string(), argv, outputFd);
    // The child may fail to exec after this returns; that comes as its launch error when it is reaped.
    if (const int error = run->child->start(); error != 0) {
        release(*run);
        return failLater(error);
    }
    run->pidfd = run->child->pidfd();

    const RunId id = nextId_++;
    try {
        run->limitTimer = loop_.postAfter(options.timeLimitSeconds, [this, id] { stop(id, ProcessResult::Ending::TimedOut); });
        if (!nextLook_) lookLater();
    } catch (const std::exception&) {
        // The loop cannot time the child (out of memory): end it now.
        endNow(*run);
        return failLater(ENOMEM);
    }
    run->completion = std::move(completion);
    runs_.emplace(id, std::move(run));
}

void LookingProcessRunner::lookLater() {
    nextLook_ = loop_.postAtNextWakeUp(kLookSeconds, [this] {
        nextLook_.reset();
        look();
    });
}

void LookingProcessRunner::look() {
    std::vector<RunId> ids;
    for (const auto& [id, run] : runs_) ids.push_back(id);
    for (const RunId id : ids) lookAt(id);  // a completion may start a run, looked at next time
    if (!runs_.empty() && !nextLook_) lookLater();
}

void LookingProcessRunner::lookAt(RunId id) {
    auto it = runs_.find(id);
    if (it == runs_.end()) return;
    Run& run = *it->second;
    if (const auto ended = reap(run.pidfd, false)) return complete(id, *ended);
    if (writtenTo(run.outputFd) > run.maxOutput) stop(id, ProcessResult::Ending::OutputTooLarge);
}

void LookingProcessRunner::stop(RunId id, ProcessResult::Ending reason) {
    auto it = runs_.find(id);
    if (it == runs_.end()) return;
    Run& run = *it->second;
    if (reason == ProcessResult::Ending::TimedOut) run.limitTimer.reset();  // it is this timer that fired
    if (run.stoppedFor) return;
    run.stoppedFor = reason;
    signalRun(run, SIGTERM);
    run.killTimer = loop_.postAfter(kGraceSeconds, [this, id] {
        auto stopped = runs_.find(id);
        if (stopped == runs_.end()) return;
        Run& still = *stopped->second;
        still.killTimer.reset();
        signalRun(still, SIGKILL);
    });
}

void LookingProcessRunner::complete(RunId id, const siginfo_t& info) {
    auto it = runs_.find(id);
    std::unique_ptr<Run> done = std::move(it->second);
    runs_.erase(it);
    ProcessResult result;
    if (const int error = done->child->launchError(); error != 0) {
        result.ending = ProcessResult::Ending::LaunchFailed;
        result.status = error;
    } else {
        // Nothing of a run outlives it in its group: what the child started and left there, and
        // what ignored a stop, ends with it.
        signalGroup(done->pidfd, done->child->pid(), SIGKILL);
        const std::size_t written = writtenTo(done->outputFd);
        result.status = info.si_status;
        if (done->stoppedFor) result.ending = *done->stoppedFor;
        else if (written > done->maxOutput) result.ending = ProcessResult::Ending::OutputTooLarge;
        else result.ending = info.si_code == CLD_EXITED ? ProcessResult::Ending::Exited : ProcessResult::Ending::Signaled;
        result.standardOutput = readOutput(done->outputFd, std::min(written, done->maxOutput));
    }
    release(*done);
    done->completion(std::move(result));
}

}  // namespace

std::unique_ptr<ProcessRunner> makeProcessRunner(RunLoop& loop) { return std::make_unique<LookingProcessRunner>(loop); }

}  // namespace orrery::platform
