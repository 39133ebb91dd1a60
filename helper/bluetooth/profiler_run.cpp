// The child is started and watched by the process runner on the run loop, and its output is parsed
// on the loop's thread once the runner has seen it end (at the loop's first wake-up after that,
// before the work that woke the loop: the cache's tick finds the new map). The runner completes
// every run exactly once (also for a launch that fails or a child stopped at the time limit or the
// output cap), and those endings give the empty map. A large report's memory is handed back once
// it is parsed.
#include "helper/bluetooth/profiler_run.h"

#include <string>
#include <utility>

#include "helper/bluetooth/profiler_report.h"
#include "platform/memory.h"
#include "platform/process_runner.h"
#include "platform/run_loop.h"

namespace orrery::helper::ProfilerRun {

void start(const Environment& environment, Completion completion) {
    if (!environment.profilerPath) {
        environment.loop.post([completion = std::move(completion)] { completion({}); });
        return;
    }
    platform::ProcessOptions options;
    options.timeLimitSeconds = kTimeLimitSeconds;
    options.maxOutputBytes = kMaxReportBytes;
    environment.runner.run(*environment.profilerPath, {"SPBluetoothDataType", "-json"}, options,
                           [completion = std::move(completion)](platform::ProcessResult result) {
                               // The exit status does not matter, only the output; but a run that
                               // was stopped or never started has no report to give.
                               using Ending = platform::ProcessResult::Ending;
                               DeviceMap devices;
                               if (result.ending == Ending::Exited || result.ending == Ending::Signaled)
                                   devices = ProfilerReport::parse(result.standardOutput);
                               // A large report (and its parse) would otherwise stay resident.
                               const std::size_t size = result.standardOutput.size();
                               std::string().swap(result.standardOutput);
                               platform::releaseMemoryAfter(size);
                               completion(std::move(devices));
                           });
}

}  // namespace orrery::helper::ProfilerRun
