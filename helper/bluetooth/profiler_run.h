// One run of the Bluetooth profiler: starts it (arguments "SPBluetoothDataType", "-json") as a
// child process, collects its standard output and delivers the device map of its report (see
// ProfilerReport) to a completion on the run loop's thread, exactly once per run.
//
// Whatever goes wrong (the profiler cannot be started, crashes, prints something that is not a
// report, or is still running when the time limit ends and is stopped) the run completes with the
// empty map; the exit status and standard error are ignored. The report is parsed on the loop's
// thread once the profiler has ended (about 0.2 ms for a typical report; see bench/bluetooth).
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>

#include "common/value.h"

namespace orrery::platform {
class RunLoop;
class ProcessRunner;
}  // namespace orrery::platform

namespace orrery::helper::ProfilerRun {

using Completion = std::function<void(DeviceMap)>;

// A profiler still running after this long is stopped and the run completes empty.
inline constexpr double kTimeLimitSeconds = 60.0;
// A report is a few kilobytes; a profiler printing more than this is stopped and the run completes
// empty. The output is parsed on the loop's thread, and this bounds that work.
inline constexpr std::size_t kMaxReportBytes = 16u << 20;

// What one run needs: the loop, a process runner on it and the platform's profiler.
struct Environment {
    platform::RunLoop& loop;
    platform::ProcessRunner& runner;
    // Absent: the platform has no profiler and every run completes with the empty map.
    std::optional<std::filesystem::path> profilerPath;
};

// Starts one run and returns at once; the completion never runs inside this call. Call on
// `environment.loop`'s thread; the runner must belong to the same loop.
void start(const Environment& environment, Completion completion);

}  // namespace orrery::helper::ProfilerRun
