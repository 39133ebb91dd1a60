// Prints what the Bluetooth reader costs: parse throughput of the report parser on a large report
// and on a typical one, and the wall time of one profiler run (start, output, reap, parse, delivery)
// against starting /bin/true through the same runner on the same loop, in the same run.
//
// Usage: bench_bluetooth [runs]   (default 40 runs per program)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/settings.h"
#include "helper/bluetooth/profiler_report.h"
#include "helper/bluetooth/profiler_run.h"
#include "platform/bluetooth_profiler.h"
#include "platform/linux/system/sd_event_run_loop.h"
#include "platform/process_runner.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using orrery::DeviceMap;
namespace ProfilerReport = orrery::helper::ProfilerReport;
namespace ProfilerRun = orrery::helper::ProfilerRun;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// About `bytes` of report: realistic connected-device records, each with a unique address.
std::string largeReport(std::size_t bytes) {
    std::string out = R"({"SPBluetoothDataType":[{"controller_properties":{"controller_address":"F4:D4:88:6A:76:7A"},"device_connected":[)";
    for (int i = 0; out.size() < bytes; ++i) {
        char address[18];
        std::snprintf(address, sizeof address, "AA:BB:%02X:%02X:%02X:%02X", (i >> 24) & 0xFF, (i >> 16) & 0xFF,
                      (i >> 8) & 0xFF, i & 0xFF);
        if (i > 0) out += ',';
        out += std::string(R"({"Anna’s AirPods Pro )") + std::to_string(i) + R"(":{"device_address":")" + address +
               R"(","device_batteryLevelCase":"68%","device_batteryLevelLeft":"100%","device_batteryLevelRight":"97%",)"
               R"("device_caseVersion":"60.82.0","device_firmwareVersion":"6A303","device_minorType":"Headphones",)"
               R"("device_productID":"0x2014","device_serialNumber":"H3KLJ9XXXX","device_services":"0x980019 < HFP AVRCP A2DP AACP GATT ACL >","device_vendorID":"0x004C"}})";
    }
    return out + "]}]}";
}

template <typename F>
double bestSeconds(int repeats, F f) {
    double best = 1e9;
    for (int i = 0; i < repeats; ++i) {
        const auto start = Clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Wall time of one completed run per sample, each on a fresh real loop (an sd-event loop runs
// once); `start` begins the run and calls `done` from its completion. The runner sees a child's end
// when the loop next wakes up: the loop here wakes every millisecond, so a run completes within a
// millisecond of its child's end.
template <typename Start>
std::vector<double> timeRuns(int runs, Start start) {
    std::vector<double> samples;
    for (int i = 0; i < runs; ++i) {
        auto created = orrery::platform::SdEventRunLoop::create(false);
        if (!created) {
            std::fprintf(stderr, "%s\n", created.error().c_str());
            std::exit(1);
        }
        orrery::platform::SdEventRunLoop& loop = **created;
        auto runner = orrery::platform::makeProcessRunner(loop);
        loop.scheduleRepeating(0.001, [] {});
        const auto begin = Clock::now();
        start(loop, *runner, [&loop] { loop.stop(); });
        loop.run();
        samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
    }
    return samples;
}

fs::path helperMacOS(const char* set) {
    return fs::path(ORRERY_BUNDLES_DIR) / set / "OrreryPluginsManager.app" / "Contents" / "Library" / "LoginItems" /
           (std::string(orrery::HelperBundleIdentifier) + ".app") / "Contents" / "MacOS";
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(3, std::atoi(argv[1])) : 40;

    const std::string large = largeReport(10u << 20);
    std::size_t devices = 0;
    const double largeSeconds = bestSeconds(5, [&] { devices = ProfilerReport::parse(large).size(); });
    std::printf("parse large report: %.1f MB, %zu devices, best of 5: %.1f ms = %.1f MB/s\n", large.size() / 1e6, devices,
                largeSeconds * 1e3, large.size() / 1e6 / largeSeconds);

    const std::string typical = readFile(fs::path(ORRERY_SOURCE_DIR) / "fixtures/bluetooth/01-airpods-magic-mouse-apple-mouse.json");
    const int typicalRepeats = 2000;
    const double typicalSeconds = bestSeconds(5, [&] {
        for (int i = 0; i < typicalRepeats; ++i) devices += ProfilerReport::parse(typical).size();
    });
    std::printf("parse typical report: %zu bytes, %.1f us per parse = %.1f MB/s\n", typical.size(),
                typicalSeconds / typicalRepeats * 1e6, typical.size() * typicalRepeats / 1e6 / typicalSeconds);

    // Process runs.
    auto runProgram = [](const fs::path& program) {
        return [program](orrery::platform::RunLoop&, orrery::platform::ProcessRunner& runner, auto done) {
            runner.run(program, {"SPBluetoothDataType", "-json"}, {}, [done](orrery::platform::ProcessResult) { done(); });
        };
    };
    auto profilerRun = [](const fs::path& program) {
        return [program](orrery::platform::RunLoop& loop, orrery::platform::ProcessRunner& runner, auto done) {
            ProfilerRun::start(ProfilerRun::Environment{loop, runner, program}, [done](DeviceMap) { done(); });
        };
    };
    setenv("ORRERY_SIM_MACHINE", (fs::path(ORRERY_SOURCE_DIR) / "fixtures/machines/Mac14,6.json").c_str(), 1);
    const fs::path simProfiler = helperMacOS("sim") / orrery::platform::kSimProfilerName;
    const fs::path bluezProfiler = helperMacOS("linux") / orrery::platform::kBluezProfilerName;

    timeRuns(3, runProgram("/bin/true"));  // warm the page cache
    const double trueMs = median(timeRuns(runs, runProgram("/bin/true")));
    const double simMs = median(timeRuns(runs, profilerRun(simProfiler)));
    const double bluezMs = median(timeRuns(runs, profilerRun(bluezProfiler)));
    const char* bus = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    std::printf("runs through the process runner, median of %d, wall time:\n", runs);
    std::printf("  /bin/true (baseline)                      %7.2f ms  1.00x\n", trueMs);
    std::printf("  simulated profiler run (Mac14,6 report)   %7.2f ms  %.2fx\n", simMs, simMs / trueMs);
    std::printf("  BlueZ profiler run (system bus: %s)  %7.2f ms  %.2fx\n", bus ? bus : "default", bluezMs, bluezMs / trueMs);
    return devices == 0 ? 1 : 0;
}
