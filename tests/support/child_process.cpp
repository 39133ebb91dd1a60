/*
 * Starts programs with posix_spawn, sends their output to files and turns their wait status into
 * an exit code. ChildProcess leaves the child running while the caller works, whereas runToEnd
 * blocks until it ends and returns both streams. Both launch through the same spawn helper. In
 * ChildProcess, reaped_ marks that waitpid has collected the child; from then on its pid may
 * belong to another process, so it must not be signalled or waited for again.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "tests/support/test_files.h"
#include "tests/support/wait.h"

extern char** environ;

namespace orrery::test {

namespace {
// An empty value removes a variable, so none can be set to empty: with A=x and C=2 inherited, the
// changes A="" and B="1" give B=1 and C=2.
std::vector<std::string> mergedEnvironment(const std::map<std::string, std::string>& changes) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const char* eq = std::strchr(*e, '=');
        // Splits at the first '=' only, so "A=b=c" keeps the value "b=c".
        if (eq != nullptr) env[std::string(*e, static_cast<std::size_t>(eq - *e))] = eq + 1;
    }
    for (const auto& [k, v] : changes) {
        if (v.empty()) env.erase(k);
        else env[k] = v;
    }
    std::vector<std::string> out;
    for (const auto& [k, v] : env) out.push_back(k + "=" + v);
    return out;
}

pid_t spawn(const std::filesystem::path& program, const std::vector<std::string>& arguments,
            const std::map<std::string, std::string>& environment, const std::filesystem::path* stdoutPath,
            const std::filesystem::path& stderrPath) {
    std::vector<std::string> args;
    args.push_back(program.string());
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // These pointers reach into args, which must not grow or go away before posix_spawn returns;
    // envp depends on env likewise.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    auto env = mergedEnvironment(environment);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // With a null stdoutPath the child shares this process's standard output.
    if (stdoutPath != nullptr)
        posix_spawn_file_actions_addopen(&actions, 1, stdoutPath->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, so errno is not consulted.
    if (rc != 0) throw std::runtime_error("cannot start " + program.string() + ": " + std::strerror(rc));
    return pid;
}
}  // namespace

ChildProcess::ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                           const std::map<std::string, std::string>& environment)
    : stderrPath_(outputs_.path() / "stderr") {
    // If this throws, the destructor does not run, so no kill is sent to an unset pid.
    pid_ = spawn(program, arguments, environment, nullptr, stderrPath_);
}

ChildProcess::~ChildProcess() {
    if (!reaped_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

std::optional<int> ChildProcess::waitForExit(double seconds) {
    const bool reaped = waitUntil(
        [&] {
            // The status is kept once collected, so later calls give the same answer without
            // another waitpid.
            if (!reaped_ && ::waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
            return reaped_;
        },
        seconds);
    if (!reaped) return std::nullopt;
    if (WIFEXITED(status_)) return WEXITSTATUS(status_);
    // Death by signal also gives nullopt, just like a timeout; a child that SIGTERM kills outright
    // therefore yields no exit code from terminate.
    return std::nullopt;
}

std::optional<int> ChildProcess::terminate(double seconds) {
    if (!reaped_) ::kill(pid_, SIGTERM);
    return waitForExit(seconds);
}

std::string ChildProcess::standardError() const { return readText(stderrPath_); }

RunResult runToEnd(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                   const std::map<std::string, std::string>& environment) {
    const TemporaryFolder outputs("orrery-run");
    const auto out = outputs.path() / "stdout";
    const auto err = outputs.path() / "stderr";
    const pid_t pid = spawn(program, arguments, environment, &out, err);
    // There is no time limit here, and the files are read only after the child has ended.
    int status = 0;
    ::waitpid(pid, &status, 0);
    RunResult result;
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.standardOutput = readText(out);
    result.standardError = readText(err);
    return result;
}

}  // namespace orrery::test
