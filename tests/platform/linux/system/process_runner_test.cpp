// The process runner with real children: output drained while they run, exactly one completion,
// reaping, the time limit and the output cap, and what the child inherits.
#include <gtest/gtest.h>

#include <signal.h>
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
    bool completed() {
        return runUntil([this] { return completions > 0; });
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
    const std::vector<Case> cases = {
        {"exit code", "/bin/sh", {"-c", "exit 3"}, ProcessResult::Ending::Exited, 3},
        // The runner holds the pipe too until the child is reaped: the run still ends with the child.
        {"output closed long before the end", "/bin/sh", {"-c", "exec >&-; sleep 0.2; exit 4"},
         ProcessResult::Ending::Exited, 4},
        {"exit code of a failed exec, from a program that did start", "/bin/sh", {"-c", "exit 127"},
         ProcessResult::Ending::Exited, 127},
        {"killed by a signal", "/bin/sh", {"-c", "kill -USR1 $$"}, ProcessResult::Ending::Signaled, SIGUSR1},
        {"missing executable", "/nonexistent/profiler", {}, ProcessResult::Ending::LaunchFailed, ENOENT},
        {"not executable", plainFile, {}, ProcessResult::Ending::LaunchFailed, EACCES},
        {"a folder", folder.path(), {}, ProcessResult::Ending::LaunchFailed, EACCES},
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

TEST_F(ProcessRunnerTest, TenMegabytesAreDrainedWhileTheChildRuns) {
    // The child checks that its own writes went through before it exits: with an undrained pipe it
    // would block at 64 KiB for ever.
    start("/bin/sh", {"-c", "head -c 10485760 /dev/zero | tr '\\0' 'r' && echo -n end"});
    ASSERT_TRUE(completed());
    EXPECT_EQ(result.ending, ProcessResult::Ending::Exited);
    ASSERT_EQ(result.standardOutput.size(), 10485760u + 3);
    EXPECT_EQ(result.standardOutput.substr(result.standardOutput.size() - 4), "rend");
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

// A profiler that printed its whole report and exited, leaving a job of its own holding the pipe:
// its report is taken a moment after it exits, with its own exit status, not thrown away at the
// limit, and the job is ended with the run.
TEST_F(ProcessRunnerTest, AChildThatExitedWhileItsJobHoldsTheOutputCompletesWithItsReportAfterAGrace) {
    test::TemporaryFolder folder("orrery-grandchild");
    const fs::path pidFile = folder.path() / "grandchild.pid";
    const EndsTheGrandchild grandchild(pidFile);
    ProcessOptions options;
    options.timeLimitSeconds = 60;
    start("/bin/sh", {"-c", "echo '{\"report\": 1}'; sleep 30 & echo $! > \"$0\"; exit 3", pidFile.string()}, options);
    // The child ends at once; its background job keeps the pipe open.
    ASSERT_TRUE(runUntil([&] { return !test::readText(pidFile).empty() && childrenOfThisProcess().empty(); }));
    const pid_t job = std::stoi(test::readText(pidFile));
    loop.runPending();
    EXPECT_EQ(completions, 0);
    loop.advance(ProcessRunner::kOutputGraceSeconds - 0.01);
    EXPECT_EQ(completions, 0) << "just before the grace ends";
    loop.advance(0.01);
    ASSERT_EQ(completions, 1);
    EXPECT_EQ(result.ending, ProcessResult::Ending::Exited);
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.standardOutput, "{\"report\": 1}\n");
    const auto gone = [&] {
        const std::string stat = test::readText("/proc/" + std::to_string(job) + "/stat");
        const auto close = stat.rfind(')');
        return stat.empty() || (close != std::string::npos && stat.size() > close + 2 && stat[close + 2] == 'Z');
    };
    EXPECT_TRUE(test::waitUntil(gone, 10)) << "the job was ended with the run";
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
    const auto gone = [&] {
        const std::string stat = test::readText("/proc/" + std::to_string(grandchildPid) + "/stat");
        const auto close = stat.rfind(')');
        return stat.empty() || (close != std::string::npos && stat.size() > close + 2 && stat[close + 2] == 'Z');
    };
    EXPECT_TRUE(test::waitUntil(gone, 10)) << "the grandchild was killed with the group";
}

TEST_F(ProcessRunnerTest, OutputBeyondTheCapStopsTheChild) {
    ProcessOptions options;
    options.maxOutputBytes = 100000;
    start("/usr/bin/yes", {}, options);
    ASSERT_TRUE(completed());
    EXPECT_EQ(result.ending, ProcessResult::Ending::OutputTooLarge);
    EXPECT_EQ(result.standardOutput.size(), 100000u);
    EXPECT_EQ(childrenOfThisProcess(), "");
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
    ASSERT_TRUE(runUntil([&] { return chained == 1; }));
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

TEST(ProcessRunnerOnSdEvent, RunsOnTheRealLoop) {
    auto created = SdEventRunLoop::create(false);
    ASSERT_TRUE(created) << created.error();
    SdEventRunLoop& loop = **created;
    auto runner = makeProcessRunner(loop);
    std::vector<std::string> outputs;
    for (const char* word : {"one", "two", "three"}) {
        runner->run("/bin/echo", {word}, {}, [&](ProcessResult r) {
            outputs.push_back(r.standardOutput);
            if (outputs.size() == 3) loop.stop();
        });
    }
    loop.postAfter(20, [&] { loop.stop(); });  // a bound on a broken run, not a wait
    loop.run();
    std::sort(outputs.begin(), outputs.end());
    EXPECT_EQ(outputs, (std::vector<std::string>{"one\n", "three\n", "two\n"}));
}

}  // namespace
}  // namespace orrery::platform
