// Child processes run from the run loop: an executable started with arguments, its standard output
// collected while it runs, and one completion when it has ended and been reaped.
//
// Standard input and standard error are inherited, as are the environment and the working
// directory; the child starts with no signal blocked and default dispositions, in a process group
// of its own. The completion runs exactly once per run, on the loop's thread, never inside run()
// itself. A child still running at its time limit is sent SIGTERM, and SIGKILL if it is still there
// kGraceSeconds later, each to its whole process group; a child whose output passes the size cap is
// stopped the same way. Either way the run completes once the child is reaped, with what it had
// written so far, whatever its descendants still hold open, and its group is then killed. A child
// that ended by itself while something it started still holds its output open completes
// kOutputGraceSeconds later, with its own ending and what it wrote, and its group is then killed.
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
        OutputTooLarge,  // stopped at the output cap
        LaunchFailed,    // never started; `status` is the errno
    };
    Ending ending = Ending::LaunchFailed;
    int status = 0;
    std::string standardOutput;  // everything read from the child's standard output

};

struct ProcessOptions {
    double timeLimitSeconds = 60.0;
    std::size_t maxOutputBytes = 64u << 20;
};

class ProcessRunner {
public:
    using Completion = std::function<void(ProcessResult)>;

    static constexpr double kGraceSeconds = 5.0;
    // How long the output of a child that has ended is still read while its descendants hold it.
    static constexpr double kOutputGraceSeconds = 1.0;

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
