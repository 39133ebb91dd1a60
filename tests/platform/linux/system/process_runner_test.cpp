// The process runner with real children: output kept while they run with nobody reading it,
// exactly one completion at the loop's next wake-up after the child ended, reaping, the time limit
// and the output cap, launch failures with exec's errno, the process group, and what the child
// inherits.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "tests/support/pump.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/test_files.h"
#include "tests/support/wait.h"
#include "platform/linux/system/sd_event_run_loop.h"
#include "platform/process_runner.h"
#include "platform/fakes/virtual_run_loop.h"

namespace orrery::platform {
namespace {

namespace fs = std::filesystem;

// Children of this process that still exist (zombies included), from /proc.
std::string childrenOfThisProcess() {
    std::string all;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream in(task.path() / "children");
        std::string text;
        std::getline(in, text);
        all += text;
    }
    return all;
}

// A process's state letter from /proc ('Z' for a zombie); 0 when it is gone.
char stateOf(pid_t pid) {
    const std::string stat = test::readText("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return close != std::string::npos && stat.size() > close + 2 ? stat[close + 2] : 0;
}

bool goneOrZombie(pid_t pid) {
    const char state = stateOf(pid);
    return state == 0 || state == 'Z';
}

// Whether this process has children and every one has ended (and is waiting to be reaped).
bool childrenHaveEnded() {
    std::istringstream pids(childrenOfThisProcess());
    bool any = false;
    for (pid_t pid = 0; pids >> pid;) {
        any = true;
        if (stateOf(pid) != 'Z') return false;
    }
    return any;
}

class ProcessRunnerTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(childrenOfThisProcess(), ""); }

    void start(const fs::path& executable, std::vector<std::string> arguments, ProcessOptions options = {}) {
        runner->run(executable, arguments, options, [this](ProcessResult r) {
            ++completions;
            result = std::move(r);
        });
    }
    template <typename P>
    bool runUntil(P done) {
        return test::pumpUntil(loop, done, 20.0);
    }
    // The loop is woken (as a request or an event would) until the run has completed.
    bool completed() {
        return test::wakeUntil(loop, [this] { return completions > 0; }, 20.0);
    }

    fakes::VirtualRunLoop loop;
    std::unique_ptr<ProcessRunner> runner = makeProcessRunner(loop);
    int completions = 0;
    ProcessResult result;
};

TEST_F(ProcessRunnerTest, CollectsStandardOutputOnlyAndReapsTheChild) {
    start("/bin/sh", {"-c", "echo out; echo err >&2; printf '%s' \"$0|$1\"", "zero", "one two"});
    EXPECT_EQ(completions, 0);
    ASSERT_TRUE(completed());
    EXPECT_EQ(result.ending, ProcessResult::Ending::Exited);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.standardOutput, "out\nzero|one two");
    EXPECT_EQ(childrenOfThisProcess(), "");
    EXPECT_EQ(runner->runningCount(), 0u);
}

TEST_F(ProcessRunnerTest, EndingsAndStatuses) {
    struct Case {
        const char* name;
        fs::path executable;
        std::vector<std::string> arguments;
        ProcessResult::Ending ending;
        int status;
    };
    test::TemporaryFolder folder("orrery-plain");
    const fs::path plainFile = folder.path() / "plain";
    std::ofstream(plainFile) << "#!/bin/sh\n";
    fs::permissions(plainFile, fs::perms::owner_read | fs::perms::owner_write);
    const fs::path notAProgram = folder.path() / "not-a-program";
    std::ofstream(notAProgram) << "neither a script nor a program\n";
    fs::permissions(notAProgram, fs::perms::owner_all);
    const std::vector<Case> cases = {
        {"exit code", "/bin/sh", {"-c", "exit 3"}, ProcessResult::Ending::Exited, 3},
        {"output closed long before the end", "/bin/sh", {"-c", "exec >&-; sleep 0.2; exit 4"},
         ProcessResult::Ending::Exited, 4},
        {"exit code of a failed exec, from a program that did start", "/bin/sh", {"-c", "exit 127"},
         ProcessResult::Ending::Exited, 127},
        {"killed by a signal", "/bin/sh", {"-c", "kill -USR1 $$"}, ProcessResult::Ending::Signaled, SIGUSR1},
        {"missing executable", "/nonexistent/profiler", {}, ProcessResult::Ending::LaunchFailed, ENOENT},
        {"not executable", plainFile, {}, ProcessResult::Ending::LaunchFailed, EACCES},
        {"a folder", folder.path(), {}, ProcessResult::Ending::LaunchFailed, EACCES},
        {"not a program", notAProgram, {}, ProcessResult::Ending::LaunchFailed, ENOEXEC},
    };
    for (const auto& c : cases) {
        completions = 0;
        start(c.executable, c.arguments);
        EXPECT_EQ(completions, 0) << c.name << ": completion inside run()";
        ASSERT_TRUE(completed()) << c.name;
        EXPECT_EQ(result.ending, c.ending) << c.name;
        EXPECT_EQ(result.status, c.status) << c.name;
        loop.advance(120);
        EXPECT_EQ(completions, 1) << c.name;
    }
    EXPECT_EQ(childrenOfThisProcess(), "");
}

// Ten megabytes, ten times what an unprivileged pipe can hold, written while nothing runs on the
// loop: the child never waits for a reader, and all of it is there at the end.
TEST_F(ProcessRunnerTest, OutputBeyondAnyPipeIsKeptWithNobodyReadingWhileTheChildRuns) {
    test::TemporaryFolder folder("orrery-written");
    const fs::path written = folder.path() / "written";
    start("/bin/sh", {"-c", "head -c 10485760 /dev/zero | tr '\\0' 'r' && echo -n end && : > \"$0\"", written.string()});
    ASSERT_TRUE(test::waitUntil([&] { return fs::exists(written) && childrenHaveEnded(); }, 20.0))
        << "the child blocked on its output";
    EXPECT_EQ(completions, 0);
    ASSERT_TRUE(completed());
    EXPECT_EQ(result.ending, ProcessResult::Ending::Exited);
    ASSERT_EQ(result.standardOutput.size(), 10485760u + 3);
    EXPECT_EQ(result.standardOutput.substr(result.standardOutput.size() - 4), "rend");
}

// The run completes when the loop next wakes up after the child ended, before the work that woke
// it, and at the latest kLookSeconds after the runner last looked; never with a wake-up of its own.
TEST_F(ProcessRunnerTest, ARunCompletesAtTheLoopsNextWakeUpAfterTheChildEnded) {
    start("/bin/echo", {"done"});
    ASSERT_TRUE(test::waitUntil(childrenHaveEnded, 10.0));
    loop.runPending();  // nothing to wake up for
    loop.advance(ProcessRunner::kLookSeconds - 0.5);
    EXPECT_EQ(completions, 0) << "no wake-up yet";
    int completionsSeenByTheWakingWork = -1;
    loop.post([&] { completionsSeenByTheWakingWork = completions; });
    loop.runPending();
    EXPECT_EQ(completionsSeenByTheWakingWork, 1) << "the work that woke the loop finds the run completed";
    EXPECT_EQ(result.standardOutput, "done\n");
    EXPECT_EQ(childrenOfThisProcess(), "");

    // With nothing else waking the loop: kLookSeconds after the run started.
    completions = 0;
    start("/bin/echo", {"again"});
    ASSERT_TRUE(test::waitUntil(childrenHaveEnded, 10.0));
    loop.advance(ProcessRunner::kLookSeconds - 0.01);
    EXPECT_EQ(completions, 0);
    loop.advance(0.01);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(result.standardOutput, "again\n");
    EXPECT_EQ(loop.pendingTimers(), 0u) << "no look is left waiting without a run";
}

TEST_F(ProcessRunnerTest, HungChildIsTerminatedAtTheLimitEvenWhenTheParentBlocksSignals) {
    // The helper's main thread blocks SIGTERM for its run loop; the child must not inherit that.
    sigset_t term, previous;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term, &previous);
    ProcessOptions options;
    options.timeLimitSeconds = 60;
    test::TemporaryFolder folder("orrery-ready");
    const fs::path ready = folder.path() / "ready";
    start("/bin/sh", {"-c", "echo partial; : > \"$0\"; exec sleep 1000", ready.string()}, options);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ASSERT_TRUE(runUntil([&] { return fs::exists(ready); }));  // it has written its output
    loop.advance(59.999);
    EXPECT_EQ(completions, 0);
    EXPECT_EQ(runner->runningCount(), 1u);
    loop.advance(0.001);
    ASSERT_TRUE(completed());
    EXPECT_EQ(result.ending, ProcessResult::Ending::TimedOut);
    EXPECT_EQ(result.status, SIGTERM);
    EXPECT_EQ(result.standardOutput, "partial\n");
    EXPECT_EQ(childrenOfThisProcess(), "");
    EXPECT_EQ(loop.pendingTimers(), 0u);  // the kill timer went with the run
}

TEST_F(ProcessRunnerTest, ChildIgnoringTerminationIsKilledAfterTheGracePeriod) {
    test::TemporaryFolder folder("orrery-runner");
    const fs::path ready = folder.path() / "ready";
    ProcessOptions options;
    options.timeLimitSeconds = 1;
    start("/usr/bin/python3", {"-c", "import signal, time\nsignal.signal(signal.SIGTERM, signal.SIG_IGN)\nopen('" +
                                         ready.string() + "', 'w').close()\ntime.sleep(1000)"},
          options);
    ASSERT_TRUE(runUntil([&] { return fs::exists(ready); }));
    loop.advance(1);
    EXPECT_EQ(completions, 0);
    loop.advance(ProcessRunner::kGraceSeconds);
    ASSERT_TRUE(completed());
    EXPECT_EQ(result.ending, ProcessResult::Ending::TimedOut);
    EXPECT_EQ(result.status, SIGKILL);
}

// Ends, with the test, the background job whose process id the script wrote to `pidFile`: an
// orphan left running would keep the test program's own output open after it ends.
class EndsTheGrandchild {
public:
    explicit EndsTheGrandchild(fs::path pidFile) : pidFile_(std::move(pidFile)) {}
    ~EndsTheGrandchild() {
        pid_t pid = 0;
        if (std::ifstream(pidFile_) >> pid && pid > 0) ::kill(pid, SIGKILL);
    }
    EndsTheGrandchild(const EndsTheGrandchild&) = delete;
    EndsTheGrandchild& operator=(const EndsTheGrandchild&) = delete;

private:
    fs::path pidFile_;
};

// A profiler that printed its whole report and exited, leaving a job of its own in its group that
// holds its output: its report is taken at the next look, with its own exit status, and the job is
// ended with the run.
TEST_F(ProcessRunnerTest, AChildThatExitedLeavingAJobCompletesWithItsReportAndTheJobEnds) {
    test::TemporaryFolder folder("orrery-grandchild");
    const fs::path pidFile = folder.path() / "grandchild.pid";
    const EndsTheGrandchild grandchild(pidFile);
    start("/bin/sh", {"-c", "echo '{\"report\": 1}'; sleep 30 & echo $! > \"$0\"; exit 3", pidFile.string()});
    ASSERT_TRUE(runUntil([&] { return !test::readText(pidFile).empty() && childrenHaveEnded(); }));
    const pid_t job = std::stoi(test::readText(pidFile));
    ASSERT_TRUE(completed());
    EXPECT_EQ(result.ending, ProcessResult::Ending::Exited);
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.standardOutput, "{\"report\": 1}\n");
    EXPECT_TRUE(test::waitUntil([&] { return goneOrZombie(job); }, 10)) << "the job was ended with the run";
}

TEST_F(ProcessRunnerTest, AHungChildWhoseGrandchildHoldsTheOutputCompletesAtTheLimitAndLeavesNothing) {
    test::TemporaryFolder folder("orrery-grandchild");
    const fs::path pidFile = folder.path() / "grandchild.pid";
    const EndsTheGrandchild grandchild(pidFile);
    ProcessOptions options;
    options.timeLimitSeconds = 10;
    // The grandchild ignores SIGTERM and holds standard output; the child hangs.
    start("/bin/sh", {"-c", "(trap '' TERM; exec sleep 1000) & echo $! > \"$0\"; exec sleep 1000", pidFile.string()},
          options);
    ASSERT_TRUE(runUntil([&] { return !test::readText(pidFile).empty(); }));
    const pid_t grandchildPid = std::stoi(test::readText(pidFile));
    loop.advance(10);  // the limit: SIGTERM to the group; only the child ends
    ASSERT_TRUE(completed()) << "the run completes once the child is gone, whatever the grandchild holds";
    EXPECT_EQ(result.ending, ProcessResult::Ending::TimedOut);
    EXPECT_TRUE(test::waitUntil([&] { return goneOrZombie(grandchildPid); }, 10))
        << "the grandchild was killed with the group";
}

// Past the cap the child's writes are refused, whatever their size, so what it holds stays bounded;
// a child that goes on running is stopped at the look that sees it past the cap.
TEST_F(ProcessRunnerTest, OutputBeyondTheCapEndsTheRunWithTheFirstBytes) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
    };
    const std::vector<Case> cases = {
        {"small writes without end",
         {"-c", "import os, sys\nsys.stderr = open(os.devnull, 'w')\nwhile True: sys.stdout.write('y' * 100 + '\\n')"}},
        {"one write larger than the file", {"-c", "import os\nos.write(1, b'y' * (8 << 20))\nimport time\ntime.sleep(1000)"}},
        {"refused and carrying on", {"-c", "import os, time\nwhile True:\n  try: os.write(1, b'y' * 65536)\n  except OSError: time.sleep(0.01)"}},
    };
    ProcessOptions options;
    options.maxOutputBytes = 100000;
    for (const auto& c : cases) {
        completions = 0;
        start("/usr/bin/python3", c.arguments, options);
        ASSERT_TRUE(completed()) << c.name;
        EXPECT_EQ(result.ending, ProcessResult::Ending::OutputTooLarge) << c.name;
        EXPECT_EQ(result.standardOutput.size(), 100000u) << c.name;
        EXPECT_EQ(result.standardOutput.find_first_not_of("y\n"), std::string::npos) << c.name;
        EXPECT_EQ(childrenOfThisProcess(), "") << c.name;
    }
}

TEST_F(ProcessRunnerTest, OnlyStandardStreamsReachTheChild) {
    // A descriptor the parent opened without close-on-exec.
    const int leaked = dup(STDIN_FILENO);
    ASSERT_GE(leaked, 3);
    start("/bin/sh", {"-c", "ls /proc/$$/fd"});
    ASSERT_TRUE(completed());
    ::close(leaked);
    EXPECT_EQ(result.standardOutput, "0\n1\n2\n");
}

// The child leads a process group of its own and starts with no signal ignored and none blocked,
// whatever the parent ignores or blocks (both would survive exec; handlers do not).
TEST_F(ProcessRunnerTest, TheChildLeadsItsOwnGroupWithDefaultSignalsAndNoneBlocked) {
    struct sigaction ignore {}, previousUsr2 {}, previousPipe {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGUSR2, &ignore, &previousUsr2), 0);
    ASSERT_EQ(sigaction(SIGPIPE, &ignore, &previousPipe), 0);
    sigset_t blocked, previousMask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    sigaddset(&blocked, SIGCHLD);
    pthread_sigmask(SIG_BLOCK, &blocked, &previousMask);
    // The child is cat itself: what it prints is its own process's state.
    start("/bin/cat", {"/proc/self/stat", "/proc/self/status"});
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    sigaction(SIGUSR2, &previousUsr2, nullptr);
    sigaction(SIGPIPE, &previousPipe, nullptr);
    ASSERT_TRUE(completed());
    ASSERT_EQ(result.ending, ProcessResult::Ending::Exited);

    std::istringstream lines(result.standardOutput);
    std::string stat;
    std::getline(lines, stat);
    // "pid (comm) state ppid pgrp ...": the group is the child's own pid, not ours.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    char state = 0;
    pid_t parent = 0, group = 0;
    fields >> state >> parent >> group;
    EXPECT_EQ(parent, ::getpid());
    EXPECT_EQ(group, std::stoi(stat));
    EXPECT_NE(group, ::getpgrp());
    std::map<std::string, std::string> status;
    for (std::string line; std::getline(lines, line);)
        if (const auto colon = line.find(':'); colon != std::string::npos)
            status[line.substr(0, colon)] = line.substr(std::min(line.find_first_not_of(" \t", colon + 1), line.size()));
    EXPECT_EQ(status["SigBlk"], "0000000000000000");
    EXPECT_EQ(status["SigIgn"], "0000000000000000");
}

TEST_F(ProcessRunnerTest, CompletionMayStartTheNextRun) {
    int chained = 0;
    runner->run("/bin/true", {}, {}, [&](ProcessResult) {
        runner->run("/bin/echo", {"second"}, {}, [&](ProcessResult r) {
            ++chained;
            result = std::move(r);
        });
    });
    ASSERT_TRUE(test::wakeUntil(loop, [&] { return chained == 1; }, 20.0));
    EXPECT_EQ(result.standardOutput, "second\n");
}

TEST_F(ProcessRunnerTest, DestroyingTheRunnerKillsAndReapsItsChildren) {
    start("/bin/sleep", {"1000"});
    start("/bin/sleep", {"1000"});
    ASSERT_TRUE(runUntil([] { return !childrenOfThisProcess().empty(); }));
    runner.reset();
    EXPECT_EQ(childrenOfThisProcess(), "");
    loop.advance(120);
    EXPECT_EQ(completions, 0);
}

long sleepsOfThisThread() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
}

// On the real loop a run costs the loop's thread no sleep of its own: not for the start (no wait
// for the exec), not for the child's output, not for its end. Runs started at one tick of the
// loop's rhythm complete at a later tick's wake-up, before that tick's work, and the thread sleeps
// once per tick however many ticks the children take. A busy machine can make the thread wait from
// outside (a page read back from disk), so the scenario runs up to three times and the fewest
// sleeps beyond the ticks count.
TEST(ProcessRunnerOnSdEvent, RunsCostTheLoopNoWakeUpOfTheirOwn) {
    long fewestExtra = -1;
    for (int attempt = 0; attempt < 3 && fewestExtra != 0; ++attempt) {
        auto created = SdEventRunLoop::create(false);
        ASSERT_TRUE(created) << created.error();
        SdEventRunLoop& loop = **created;
        auto runner = makeProcessRunner(loop);
        std::vector<std::string> outputs;
        long ticks = 0;
        loop.scheduleRepeating(0.2, [&] {
            if (++ticks == 1) {
                for (const char* word : {"one", "two", "three"})
                    runner->run("/bin/echo", {word}, {}, [&](ProcessResult r) { outputs.push_back(r.standardOutput); });
                return;
            }
            if (outputs.size() == 3) loop.stop();  // completed before this tick's work
        });
        loop.postAfter(20, [&] { loop.stop(); });  // a bound on a broken run, not a wait
        const long before = sleepsOfThisThread();
        loop.run();
        const long extra = sleepsOfThisThread() - before - ticks;
        fewestExtra = fewestExtra < 0 ? extra : std::min(fewestExtra, extra);
        std::sort(outputs.begin(), outputs.end());
        EXPECT_EQ(outputs, (std::vector<std::string>{"one\n", "three\n", "two\n"}));
        EXPECT_GE(ticks, 2);
    }
    EXPECT_EQ(fewestExtra, 0) << "one sleep per tick and none besides";
    EXPECT_EQ(childrenOfThisProcess(), "");
}

}  // namespace
}  // namespace orrery::platform
