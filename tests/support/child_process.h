// A program started by a test, with its own environment additions and its standard error kept in
// a file; killed on destruction if still running.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temporary_folder.h"

namespace orrery::test {

class ChildProcess {
public:
    // Starts `program` with `arguments`, the test's environment plus `environment` (an empty value
    // removes the variable). Throws std::runtime_error when it cannot start.
    ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                 const std::map<std::string, std::string>& environment);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    [[nodiscard]] pid_t pid() const { return pid_; }
    // The exit status once it has exited (waiting up to `seconds`); absent if it is still running
    // or was ended by a signal.
    std::optional<int> waitForExit(double seconds);
    // SIGTERM, then the exit status as waitForExit.
    std::optional<int> terminate(double seconds);
    [[nodiscard]] std::string standardError() const;

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = 0;
    TemporaryFolder outputs_{"orrery-child"};
    std::filesystem::path stderrPath_;
};

// Runs a program to its end and returns its standard output (tests of command-line tools).
struct RunResult {
    int exitStatus = -1;
    std::string standardOutput;
    std::string standardError;
};
RunResult runToEnd(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                   const std::map<std::string, std::string>& environment);

}  // namespace orrery::test
