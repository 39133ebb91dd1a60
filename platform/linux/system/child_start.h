// Starting a child process that shares the parent's memory until it calls exec, without the parent
// waiting for that exec: nothing of the parent's address space is copied (no page tables, no
// copy-on-write faults after it), and the calling thread goes on at once.
//
// The child runs on a stack of its own, in the parent's memory, and does only what is safe there:
// system calls made directly (never through the C library, whose errno and locks belong to the
// parent's thread), on memory the parent leaves alone until then. It joins a process group of its
// own, sets every signal to its default disposition, none blocked, puts `outputFd` on standard
// output, closes every descriptor above standard error and calls exec. When something of that
// fails, it leaves the errno where the parent finds it once it has reaped the child, and exits.
//
// So a ChildStart must stay where it is, unchanged, until its child has been reaped: it is what
// the child reads until exec (its program, arguments, environment and stack) and where it reports.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace orrery::platform {

class ChildStart {
public:
    // `argv` is the whole argument vector (argv[0] included); the environment is this process's at
    // the time of the call. `outputFd` becomes the child's standard output.
    ChildStart(std::string path, const std::vector<std::string>& argv, int outputFd);
    ~ChildStart();
    ChildStart(const ChildStart&) = delete;
    ChildStart& operator=(const ChildStart&) = delete;

    // Creates the child and returns at once: 0, or the errno of why no child could be created. The
    // child leads its own process group by the time this returns, unless it has called exec.
    int start();
    [[nodiscard]] pid_t pid() const { return pid_; }
    // The child's pidfd (close-on-exec), which the caller takes over; -1 before start().
    [[nodiscard]] int pidfd() const { return pidfd_; }
    // Once the child has been reaped: the errno of what failed before or in exec, or 0 when the
    // program was started (or the child was killed before it could tell).
    [[nodiscard]] int launchError() const { return __atomic_load_n(&forChild_.launchError, __ATOMIC_RELAXED); }

private:
    static int childMain(void* forChild);

    std::string path_;
    std::vector<std::string> argvStorage_;
    std::vector<char*> argv_;
    std::vector<char*> envp_;
    // All the child reads until exec, and where it reports: plain data, so that the child's code
    // calls nothing outside its own file whatever the build's optimisation (an accessor left out of
    // line could resolve to a sanitizer-instrumented copy, which must not run in the child).
    struct ForChild {
        const char* path = nullptr;
        char* const* argv = nullptr;
        char* const* envp = nullptr;
        int outputFd = -1;
        int launchError = 0;  // written by the child, read once it is reaped: __atomic builtins
    } forChild_;
    std::unique_ptr<unsigned char[]> stack_;
    pid_t pid_ = -1;
    int pidfd_ = -1;
};

}  // namespace orrery::platform
