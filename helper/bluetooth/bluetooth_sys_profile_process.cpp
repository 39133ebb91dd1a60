// The process's profiler runs: the main run loop, one process runner on it, and the profiler of the
// platform the program was built with. Kept apart so that code using only the parser or explicit
// collaborators needs no platform.
#include <memory>

#include "helper/bluetooth/bluetooth_sys_profile.h"
#include "platform/bluetooth_profiler.h"
#include "platform/process_runner.h"
#include "platform/run_loop.h"

namespace orrery {

void TQBluetoothSysProfile::getSystemBluetoothData(Completion completion) {
    static const std::unique_ptr<platform::ProcessRunner> runner = platform::makeProcessRunner(platform::mainRunLoop());
    static const std::optional<std::filesystem::path> profiler = platform::bluetoothProfilerPath();
    getSystemBluetoothData(Environment{platform::mainRunLoop(), *runner, profiler}, std::move(completion));
}

}  // namespace orrery
