// What one child launch costs the launching process: CPU time (user + system) and minor page faults
// of the launcher per launch, with a resident heap the size of the idle helper's that the launcher
// writes to after every launch, as the helper's refresh does. Two ways, interleaved round by round
// in the same process:
//   runner     the helper's process runner on an sd-event loop, starting /bin/true; the launcher
//              waits for the child's end without reaping it (waitid with WNOWAIT), then wakes the
//              loop once, as the helper's tick does, and the runner's look reaps it and completes;
//   fork+exec  the reference: fork(), execve() of /bin/true in the child, waitpid().
// Also the launcher's voluntary context switches per launch: the one wait for the child's end that
// both make, and whatever the runner adds (a wait for the exec, a wake-up of the loop for the
// child's end or its output). A fork copies the page tables of the whole address space and leaves
// every private page write-protected in the parent, so the writes after it take a fault per page;
// a launch that shares the address space until exec does neither.
//
// Usage: orrery_launch_cost [launches-per-round] [resident-MiB]   (defaults: 200, 8)
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/linux/system/sd_event_run_loop.h"
#include "platform/process_runner.h"

extern char** environ;

namespace {

struct Cost {
    double cpuMicroseconds;  // per launch
    double minorFaults;      // per launch
    double sleeps;           // voluntary context switches per launch
};

struct Usage {
    double cpu;  // seconds
    long minorFaults;
    long sleeps;
};

Usage usage() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return {static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
                static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6,
            u.ru_minflt, u.ru_nvcsw};
}

// Writes one byte per page, as the helper's work between launches touches its heap.
void touch(std::vector<char>& heap) {
    for (std::size_t i = 0; i < heap.size(); i += 4096) ++heap[i];
}

template <typename Launch>
Cost measure(int launches, std::vector<char>& heap, Launch launch) {
    touch(heap);
    const Usage before = usage();
    for (int i = 0; i < launches; ++i) {
        launch();
        touch(heap);
    }
    const Usage after = usage();
    return {(after.cpu - before.cpu) * 1e6 / launches,
            static_cast<double>(after.minorFaults - before.minorFaults) / launches,
            static_cast<double>(after.sleeps - before.sleeps) / launches};
}

void forkExec() {
    char path[] = "/bin/true";
    char* argv[] = {path, nullptr};
    const pid_t pid = fork();
    if (pid == 0) {
        execve(path, argv, environ);
        _exit(127);
    }
    if (pid > 0)
        while (waitpid(pid, nullptr, 0) < 0) {
        }
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int launches = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    const std::size_t mebibytes = argc > 2 ? static_cast<std::size_t>(std::max(1, std::atoi(argv[2]))) : 8;
    std::vector<char> heap(mebibytes << 20, 1);

    auto created = orrery::platform::SdEventRunLoop::create(false);
    if (!created) {
        std::fprintf(stderr, "%s\n", created.error().c_str());
        return 1;
    }
    orrery::platform::SdEventRunLoop& loop = **created;
    auto runner = orrery::platform::makeProcessRunner(loop);
    bool failed = false;
    auto runnerLaunch = [&] {
        runner->run("/bin/true", {}, {}, [&](orrery::platform::ProcessResult r) {
            failed = failed || r.ending != orrery::platform::ProcessResult::Ending::Exited || r.status != 0;
            loop.stop();
        });
        siginfo_t info{};
        while (waitid(P_ALL, 0, &info, WEXITED | WNOWAIT | __WALL) < 0 && errno == EINTR) {
        }
        loop.post([] {});  // the wake-up the runner's look rides on
        loop.run();
    };

    constexpr int kRounds = 5;
    std::vector<double> runnerCpu, forkCpu, runnerFaults, forkFaults, runnerSleeps, forkSleeps, ratio;
    (void)measure(10, heap, runnerLaunch);  // warm the page cache and the loop
    (void)measure(10, heap, forkExec);
    for (int round = 0; round < kRounds; ++round) {
        const Cost r = measure(launches, heap, runnerLaunch);
        const Cost f = measure(launches, heap, forkExec);
        runnerCpu.push_back(r.cpuMicroseconds);
        forkCpu.push_back(f.cpuMicroseconds);
        runnerFaults.push_back(r.minorFaults);
        forkFaults.push_back(f.minorFaults);
        runnerSleeps.push_back(r.sleeps);
        forkSleeps.push_back(f.sleeps);
        ratio.push_back(r.cpuMicroseconds / f.cpuMicroseconds);
        std::printf("round %d: runner %8.1f us %8.1f faults | fork+exec %8.1f us %8.1f faults | %.2fx CPU\n", round + 1,
                    r.cpuMicroseconds, r.minorFaults, f.cpuMicroseconds, f.minorFaults, ratio.back());
    }
    std::printf("launcher's cost per launch of /bin/true, %d launches x %d rounds, %zu MiB resident heap written after each\n",
                launches, kRounds, mebibytes);
    std::printf("  %-12s CPU us p50 %8.1f (%.1f-%.1f)  minor faults p50 %8.1f  sleeps p50 %5.2f\n", "runner",
                median(runnerCpu), *std::min_element(runnerCpu.begin(), runnerCpu.end()),
                *std::max_element(runnerCpu.begin(), runnerCpu.end()), median(runnerFaults), median(runnerSleeps));
    std::printf("  %-12s CPU us p50 %8.1f (%.1f-%.1f)  minor faults p50 %8.1f  sleeps p50 %5.2f\n", "fork+exec",
                median(forkCpu), *std::min_element(forkCpu.begin(), forkCpu.end()),
                *std::max_element(forkCpu.begin(), forkCpu.end()), median(forkFaults), median(forkSleeps));
    std::printf("  sleeps: voluntary context switches of the launcher (waits for the child, for exec, for the loop)\n");
    std::printf("  runner / fork+exec CPU: p50 %.2fx (%.2f-%.2f)\n", median(ratio),
                *std::min_element(ratio.begin(), ratio.end()), *std::max_element(ratio.begin(), ratio.end()));
    if (failed) std::printf("FAILED: a runner launch did not exit 0\n");
    return failed ? 1 : 0;
}
