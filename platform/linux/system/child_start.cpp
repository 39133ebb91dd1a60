// This file is compiled without sanitizers and stack protection (platform/CMakeLists.txt): the
// child's code runs in the parent's memory but not as one of its threads, where a sanitizer's
// runtime (whose state belongs to the parent's thread) must not be called.
#include "platform/linux/system/child_start.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

extern char** environ;

namespace orrery::platform {

namespace {

constexpr std::size_t kStackBytes = 32 * 1024;  // the child's frames are a few hundred bytes

using ChildMain = int (*)(void*);

#if defined(__x86_64__) || defined(__aarch64__)
// The child's system calls, made directly: a failure is returned as -errno and touches no errno.
constexpr bool kChildTouchesErrno = false;
[[gnu::always_inline]] inline long directCall(long number, long a = 0, long b = 0, long c = 0, long d = 0) {
#if defined(__x86_64__)
    long result;
    register long r10 __asm__("r10") = d;
    __asm__ volatile("syscall"
                     : "=a"(result)
                     : "a"(number), "D"(a), "S"(b), "d"(c), "r"(r10)
                     : "rcx", "r11", "memory");
    return result;
#else
    register long x8 __asm__("x8") = number;
    register long x0 __asm__("x0") = a;
    register long x1 __asm__("x1") = b;
    register long x2 __asm__("x2") = c;
    register long x3 __asm__("x3") = d;
    __asm__ volatile("svc 0" : "+r"(x0) : "r"(x8), "r"(x1), "r"(x2), "r"(x3) : "memory");
    return x0;
#endif
}

// clone, made directly too: the C library's wrapper can be replaced by a sanitizer's, which runs
// its own code in the child and hands it data on the parent's stack, gone once the parent goes on.
// The child starts on `stackTop` with `main(argument)` and ends with its result; the parent gets
// the child's pid or -errno. `main` and `argument` travel in registers the kernel keeps for the
// child (the stack pointer is the only one it changes, besides the result).
[[gnu::always_inline]] inline long cloneCall(unsigned long flags, void* stackTop, int* parentTid, ChildMain main,
                                             void* argument) {
#if defined(__x86_64__)
    long result;
    register long childTid __asm__("r10") = 0;
    register long tls __asm__("r8") = 0;
    register ChildMain mainRegister __asm__("r12") = main;
    register void* argumentRegister __asm__("r13") = argument;
    __asm__ volatile(
        "syscall\n\t"
        "test %%rax, %%rax\n\t"
        "jnz 1f\n\t"
        "xor %%ebp, %%ebp\n\t"  // the child: the outermost frame of its stack
        "mov %%r13, %%rdi\n\t"
        "call *%%r12\n\t"
        "mov %%eax, %%edi\n\t"
        "mov %[exitGroup], %%eax\n\t"
        "syscall\n\t"
        "hlt\n"
        "1:"
        : "=a"(result)
        : "a"(static_cast<long>(SYS_clone)), "D"(flags), "S"(stackTop), "d"(parentTid), "r"(childTid), "r"(tls),
          "r"(mainRegister), "r"(argumentRegister), [exitGroup] "i"(SYS_exit_group)
        : "rcx", "r11", "memory");
    return result;
#else
    register long x8 __asm__("x8") = SYS_clone;
    register long x0 __asm__("x0") = static_cast<long>(flags);
    register void* x1 __asm__("x1") = stackTop;
    register int* x2 __asm__("x2") = parentTid;
    register long x3 __asm__("x3") = 0;  // tls
    register long x4 __asm__("x4") = 0;  // child's tid
    register ChildMain x19 __asm__("x19") = main;
    register void* x20 __asm__("x20") = argument;
    __asm__ volatile(
        "svc 0\n\t"
        "cbnz x0, 1f\n\t"
        "mov x29, xzr\n\t"  // the child: the outermost frame of its stack
        "mov x30, xzr\n\t"
        "mov x0, x20\n\t"
        "blr x19\n\t"
        "mov x8, %[exitGroup]\n\t"
        "svc 0\n\t"
        "brk #0\n"
        "1:"
        : "+r"(x0)
        : "r"(x8), "r"(x1), "r"(x2), "r"(x3), "r"(x4), "r"(x19), "r"(x20), [exitGroup] "i"(SYS_exit_group)
        : "memory");
    return x0;
#endif
}
#else
// Elsewhere the child calls through the C library, which writes errno on failure; the parent's
// thread then waits for the exec, so that errno (its own) is not written under it.
constexpr bool kChildTouchesErrno = true;
long directCall(long number, long a = 0, long b = 0, long c = 0, long d = 0) {
    const long result = ::syscall(number, a, b, c, d);
    return result == -1 ? -errno : result;
}
long cloneCall(unsigned long flags, void* stackTop, int* parentTid, ChildMain main, void* argument) {
    const long result = ::clone(main, stackTop, static_cast<int>(flags), argument, parentTid);
    return result < 0 ? -errno : result;
}
#endif

constexpr long kKernelSigsetBytes = 8;
// The kernel's sigaction that sets a default disposition: SIG_DFL, no flags, no mask (read-only data,
// so the child builds nothing on its stack for it).
constexpr unsigned long kDefaultAction[4] = {};

// Whether the parent can go on while the child runs in its memory. Not where the child's calls
// write errno, and not where clone3 is hidden: an emulator such as valgrind hides it and supports
// a child in the parent's memory only in the vfork form (which it turns into a fork), and so do
// some container filters. The vfork form is what posix_spawn uses: the parent waits for the exec.
bool parentWaitsForExec() {
    static const bool waits = [] {
        if (kChildTouchesErrno) return true;
        const int saved = errno;
        const bool hidden = ::syscall(SYS_clone3, nullptr, 0) < 0 && errno == ENOSYS;
        errno = saved;
        return hidden;
    }();
    return waits;
}

}  // namespace

ChildStart::ChildStart(std::string path, const std::vector<std::string>& argv, int outputFd)
    : path_(std::move(path)), argvStorage_(argv), stack_(new unsigned char[kStackBytes]) {
    for (auto& argument : argvStorage_) argv_.push_back(argument.data());
    argv_.push_back(nullptr);
    // The pointers, not the strings: the C library never frees an environment string it has
    // handed out, so they stay valid even if the environment is changed before the exec.
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) envp_.push_back(*entry);
    envp_.push_back(nullptr);
    forChild_ = ForChild{path_.c_str(), argv_.data(), envp_.data(), outputFd, 0};
}

ChildStart::~ChildStart() = default;

int ChildStart::start() {
    // No handler of the parent's may run in the child (on its stack, in the parent's memory):
    // every signal is blocked from before the child exists until it has set every disposition to
    // the default, and the parent's mask is back as soon as the child exists. Directly, so that
    // the C library's own two signals are blocked as well.
    const int savedErrno = errno;
    std::uint64_t all = ~std::uint64_t{0}, previous = 0;
    ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &all, &previous, kKernelSigsetBytes);
    auto top = reinterpret_cast<std::uintptr_t>(stack_.get() + kStackBytes) & ~std::uintptr_t{15};
    int pidfd = -1;
    // No exit signal until the exec, which gives the child SIGCHLD as every program has: a child
    // whose exec failed ends without a signal. It is waited for through its pidfd with __WALL,
    // which finds it either way.
    const unsigned long flags = CLONE_VM | CLONE_PIDFD | (parentWaitsForExec() ? CLONE_VFORK : 0);
    const long pid = cloneCall(flags, reinterpret_cast<void*>(top), &pidfd, &ChildStart::childMain, &forChild_);
    ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &previous, nullptr, kKernelSigsetBytes);
    if (pid < 0) {
        errno = savedErrno;
        return static_cast<int>(-pid);
    }
    pid_ = static_cast<pid_t>(pid);
    pidfd_ = pidfd;
    // The child makes its group too; whichever comes first, the group exists from here on (this
    // fails harmlessly once the child has called exec).
    ::setpgid(pid_, pid_);
    errno = savedErrno;
    return 0;
}

int ChildStart::childMain(void* argument) {
    auto* plan = static_cast<ForChild*>(argument);
    long result = directCall(SYS_setpgid, 0, 0);
    // Ignored signals would stay ignored across exec; handlers must not run here.
    for (long signal = 1; result >= 0 && signal <= 64; ++signal) {
        if (signal == SIGKILL || signal == SIGSTOP) continue;
        result = directCall(SYS_rt_sigaction, signal, reinterpret_cast<long>(kDefaultAction), 0, kKernelSigsetBytes);
    }
    if (result >= 0)
        result = plan->outputFd == STDOUT_FILENO ? directCall(SYS_fcntl, STDOUT_FILENO, F_SETFD, 0)
                                                : directCall(SYS_dup3, plan->outputFd, STDOUT_FILENO, 0);
    if (result >= 0) result = directCall(SYS_close_range, STDERR_FILENO + 1, static_cast<long>(~0U), 0);
    if (result >= 0) {
        const std::uint64_t none = 0;
        result = directCall(SYS_rt_sigprocmask, SIG_SETMASK, reinterpret_cast<long>(&none), 0, kKernelSigsetBytes);
    }
    if (result >= 0)
        result = directCall(SYS_execve, reinterpret_cast<long>(plan->path), reinterpret_cast<long>(plan->argv),
                            reinterpret_cast<long>(plan->envp));
    __atomic_store_n(&plan->launchError, static_cast<int>(-result), __ATOMIC_RELAXED);
    directCall(SYS_exit_group, 127);
    return 127;
}

}  // namespace orrery::platform
