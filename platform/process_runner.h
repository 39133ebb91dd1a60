// Child processes run from the run loop: an executable started with arguments, its standard output
// collected while it runs, and one completion when it has ended and been reaped.
//
// Standard input and standard error are inherited, as are the environment and the working
// directory; the child starts with no signal blocked and default dispositions, in a process group
// of its own. Its standard output is a file that never blocks it (not a pipe): a file of its own,
// which it shares with nothing but what it starts. The completion runs exactly once per run, on the
// loop's thread, never inside run() itself.
//
// The runner looks at its children when the loop wakes up for other work, before that work, and at
// the latest kLookSeconds after its last look: a run completes at the first look after its child
// has ended, not at once, and costs the loop no wake-up of its own. Whatever wakes the loop after
// the child ended (a timer of the same rhythm, an event, a request) therefore finds the run
// completed. A child that cannot be started completes at the next step as LaunchFailed, and so
// does one whose exec failed, at the look that reaps it, with exec's errno.
//
// A child still running at its time limit is sent SIGTERM, and SIGKILL if it is still there
// kGraceSeconds later, each to its whole process group; a child whose output passes the size cap
// is stopped the same way, at the look that sees it. Either way the run completes once the child
// is reaped, with what it had written so far. When a run completes, whatever is left in the
// child's process group is killed: what the child started ends with the run unless it left the
// group, as a daemon does.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orrery::platform {

class RunLoop;

struct ProcessResult {
    enum class Ending {
        Exited,          // `status` is the exit code
        Signaled,        // `status` is the signal that ended it
        TimedOut,        // stopped at the time limit
        OutputTooLarge,  // wrote past the output cap (and was stopped, if it had not ended)
        LaunchFailed,    // never started (no process, or its exec failed); `status` is the errno
    };
    Ending ending = Ending::LaunchFailed;
    int status = 0;
    std::string standardOutput;  // what the child wrote to its standard output, up to the cap
};

struct ProcessOptions {
    double timeLimitSeconds = 60.0;
    std::size_t maxOutputBytes = 64u << 20;
};

class ProcessRunner {
public:
    using Completion = std::function<void(ProcessResult)>;

    static constexpr double kGraceSeconds = 5.0;
    // The longest the runner goes without looking at its children while it has some: the helper's
    // own rhythm, so that in the helper every look shares a wake-up the loop has anyway.
    static constexpr double kLookSeconds = 5.0;

    virtual ~ProcessRunner() = default;

    // Starts `executable` (a path, not looked up on PATH) with `arguments` (argv[0] is the
    // executable's path). Call on the loop's thread.
    virtual void run(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                     const ProcessOptions& options, Completion completion) = 0;
    // Children started and not yet completed.
    [[nodiscard]] virtual std::size_t runningCount() const = 0;
};

// A runner whose children are watched on `loop`, which must outlive it. Destroying the runner
// kills and reaps the children still running; their completions are not called.
std::unique_ptr<ProcessRunner> makeProcessRunner(RunLoop& loop);

}  // namespace orrery::platform
