// Battery levels of the connected Bluetooth devices, read from the Bluetooth profiler's JSON report.
//
// One run starts the profiler (arguments "SPBluetoothDataType", "-json") as a child process,
// collects its standard output and delivers the device map to a completion on the run loop's
// thread, exactly once per run. Whatever goes wrong (the profiler cannot be started, crashes,
// prints something that is not a report, or is still running when the time limit ends and is
// stopped) the run completes with the empty map; the exit status and standard error are ignored.
// The report is parsed on the loop's thread once the profiler has ended (about 0.2 ms for a typical
// report; see bench/bluetooth).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "common/value.h"

namespace orrery::platform {
class RunLoop;
class ProcessRunner;
}  // namespace orrery::platform

namespace orrery {

class TQBluetoothSysProfile {
public:
    using Completion = std::function<void(DeviceMap)>;

    // What one run needs: the loop, a process runner on it and the platform's profiler.
    struct Environment {
        platform::RunLoop& loop;
        platform::ProcessRunner& runner;
        // Absent: the platform has no profiler and every run completes with the empty map.
        std::optional<std::filesystem::path> profiler;
        // A profiler still running after this long is stopped and the run completes empty.
        double timeLimitSeconds = kTimeLimitSeconds;
    };

    static constexpr double kTimeLimitSeconds = 60.0;
    // A report is a few kilobytes; a profiler printing more than this is stopped and the run
    // completes empty. The output is parsed on the loop's thread, and this bounds that work.
    static constexpr std::size_t kMaxReportBytes = 16u << 20;

    // Starts one run and returns at once. Call on `environment.loop`'s thread; the runner must
    // belong to the same loop.
    static void getSystemBluetoothData(const Environment& environment, Completion completion);

    // Pure: the device map of a report. Any bytes are accepted; text that is not a report of the
    // expected shape (including text nested deeper than kMaxNesting) gives the empty map.
    [[nodiscard]] static DeviceMap parseProfilerOutput(std::string_view bytes);

    // Reading of a property text: leading white space, an optional sign, then decimal digits up
    // to the first other character; no number reads as 0, and values beyond 64 bits saturate.
    // "85%" is 85, "100 %" is 100, "abc" is 0.
    [[nodiscard]] static std::int64_t integerValue(std::string_view text);

    static constexpr int kMaxNesting = 256;
};

}  // namespace orrery
