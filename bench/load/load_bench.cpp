// What load and a flood cost the helper, as a process on its own private session bus, printed side by
// side with the same helper idle:
//   idle   one client's calls in turn, on the idle helper (the baseline of every figure);
//   load   C clients at once, each making N calls in turn (errors, p50/p99, RSS growth);
//   flood  one client pipelining F calls on one connection without reading a reply, then leaving,
//          while a second client calls in turn every 10 ms (its p50/p99 and errors), with the
//          helper's RSS at its peak and once it has settled after the flood; twice: with calls that
//          ask no reply (the helper's own share of the work), then with calls that ask one and
//          never read it (dbus-daemon then also tracks every call until its reply comes, and
//          carries every reply back);
//   ref    the second flood sent instead to an empty sd-bus service (orrery_dbus_bench's, one
//          method that returns nothing) on the same bus: what the bus itself makes of that flood.
// Usage: orrery_load_bench [--helper PROGRAM] [--machine FILE] [--clients C] [--calls N] [--flood F]
//                          [--floods K] [--bus-limit NAME=VALUE]...
// Defaults: this build's simulated helper, fixtures/machines/Mac14,6.json, 50, 10000, 100000, 1, the
// standard session bus limits. Give the helper of another build (for example an older commit's) to
// compare. --floods repeats each flood K times and gives the measured client's figures over all of
// them (one flood gives ~200 calls, whose p99 is their second slowest). --bus-limit changes one of
// the private bus's per-connection limits (dbus-daemon's names).
#include <sdbus-c++/sdbus-c++.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/dbus/reference_services.h"
#include "common/settings.h"
#include "platform/linux/system/dbus_listener.h"
#include "tests/support/bus_load.h"
#include "tests/support/bus_name.h"
#include "tests/support/child_process.h"
#include "tests/support/private_bus.h"
#include "tests/support/temporary_folder.h"

using namespace orrery;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct Column {
    long calls = 0;
    int errors = 0;
    double p50 = 0, p99 = 0;
    long rssKiB = 0, peakKiB = 0, afterKiB = 0;
};

// The helper's RSS once it has stopped changing (two readings 500 ms apart agree), at most 10 s.
long settledResidentKiB(pid_t pid) {
    long last = test::residentKiB(pid);
    for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(500ms);
        const long now = test::residentKiB(pid);
        if (now == last) break;
        last = now;
    }
    return last;
}

// The call figures of one client's (or every client's) calls.
Column timed(const test::CallTimes& times) {
    Column column;
    column.calls = static_cast<long>(times.milliseconds.size());
    column.errors = times.errors;
    column.p50 = times.quantile(0.5);
    column.p99 = times.quantile(0.99);
    return column;
}

double mib(long kib) { return static_cast<double>(kib) / 1024.0; }

// One client pipelines `flood` calls on one connection and leaves while a second calls every 10 ms,
// `floods` times: the second's figures over all of them, the helper's RSS before, at its peak and
// settled after.
Column floodedColumn(const test::BusMethod& method, pid_t pid, int flood, int floods, test::Replies replies) {
    const long before = settledResidentKiB(pid);
    test::resetPeakResident(pid);
    test::CallTimes times;
    for (int f = 0; f < floods; ++f) {
        std::atomic<bool> floodDone{false};
        auto second =
            std::async(std::launch::async, [&] { return test::callUntil(method, floodDone, 100, 10ms, 5s); });
        const bool sent = test::floodWithoutReading(method, flood, replies);
        floodDone = true;
        times.add(second.get());
        if (!sent) std::fprintf(stderr, "the flooding client could not send all its calls\n");
    }
    Column column = timed(times);
    column.peakKiB = test::peakResidentKiB(pid);
    column.afterKiB = settledResidentKiB(pid);
    column.rssKiB = before;
    return column;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path helper = fs::path(ORRERY_BUNDLES_DIR) / "sim/OrreryPluginsManager.app/Contents/Library/LoginItems" /
                      (std::string(HelperBundleIdentifier) + ".app") / "Contents/MacOS/OrrerySMCHelper";
    fs::path machine = fs::path(ORRERY_SOURCE_DIR) / "fixtures/machines/Mac14,6.json";
    int clients = 50, calls = 10000, flood = 100000, floods = 1;
    std::map<std::string, long> busLimits;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i], value = argv[i + 1];
        if (option == "--helper") helper = value;
        else if (option == "--machine") machine = value;
        else if (option == "--clients") clients = std::stoi(value);
        else if (option == "--calls") calls = std::stoi(value);
        else if (option == "--flood") flood = std::stoi(value);
        else if (option == "--floods") floods = std::max(1, std::stoi(value));
        else if (option == "--bus-limit" && value.find('=') != std::string::npos)
            busLimits[value.substr(0, value.find('='))] = std::stol(value.substr(value.find('=') + 1));
        else {
            std::fprintf(stderr, "unknown option %s\n", option.c_str());
            return 2;
        }
    }

    test::PrivateBus bus(busLimits);
    test::TemporaryFolder home("orrery-load-bench");
    test::ChildProcess process(helper, {},
                               {{"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                                {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent"},
                                {"HOME", home.path().string()},
                                {"XDG_DATA_HOME", ""},
                                {"ORRERY_SIM_MACHINE", machine.string()}});
    {
        auto connection = sdbus::createSessionBusConnectionWithAddress(bus.address());
        if (!test::waitForBusName(*connection, std::string(HelperBundleIdentifier))) {
            std::fprintf(stderr, "the helper did not start: %s\n", process.standardError().c_str());
            return 1;
        }
    }
    const test::BusMethod method{bus.address(), std::string(HelperBundleIdentifier), platform::kServiceObjectPath,
                                 platform::kServiceInterface, "getModelDatawithReply"};
    const pid_t pid = process.pid();

    // Idle: past the start-up work (first collection, reporter and profiler launches).
    test::callInTurn(method, 100, 5s);
    std::this_thread::sleep_for(2s);
    Column idle = timed(test::callInTurn(method, 1000, 5s));
    idle.rssKiB = idle.peakKiB = idle.afterKiB = settledResidentKiB(pid);

    Column load;
    {
        test::resetPeakResident(pid);
        std::vector<std::future<test::CallTimes>> running;
        for (int c = 0; c < clients; ++c)
            running.push_back(std::async(std::launch::async, [&] { return test::callInTurn(method, calls, 5s); }));
        test::CallTimes all;
        for (auto& r : running) all.add(r.get());
        load = timed(all);
        load.peakKiB = test::peakResidentKiB(pid);
        load.afterKiB = settledResidentKiB(pid);
    }

    Column noReply = floodedColumn(method, pid, flood, floods, test::Replies::NotWanted);
    Column unread = floodedColumn(method, pid, flood, floods, test::Replies::Wanted);

    Column reference;
    {
        test::ChildProcess empty(ORRERY_DBUS_BENCH, {"--serve-empty", bus.address()}, {});
        auto connection = sdbus::createSessionBusConnectionWithAddress(bus.address());
        if (!test::waitForBusName(*connection, bench::kEmptyName)) {
            std::fprintf(stderr, "the empty reference service did not start: %s\n", empty.standardError().c_str());
            return 1;
        }
        const test::BusMethod emptyMethod{bus.address(), bench::kEmptyName, bench::kReferencePath,
                                          bench::kReferenceInterface, bench::kEmptyMethod};
        test::callInTurn(emptyMethod, 100, 5s);
        reference = floodedColumn(emptyMethod, empty.pid(), flood, floods, test::Replies::Wanted);
    }

    std::printf("helper  %s\nmachine %s\nbus     session limits", helper.c_str(), machine.filename().c_str());
    for (const auto& [name, value] : busLimits) std::printf(", %s=%ld", name.c_str(), value);
    std::printf("\nfloods  each flood %d time%s\n\n", floods, floods == 1 ? "" : "s");
    const Column columns[] = {idle, load, noReply, unread, reference};
    auto row = [&](const char* label, auto value, int decimals) {
        std::printf("%-34s", label);
        for (const Column& c : columns) std::printf(" %14.*f", decimals, static_cast<double>(value(c)));
        std::printf("\n");
    };
    const std::string piped = std::to_string(flood) + " piped";
    std::printf("%-34s %14s %14s %14s %14s %14s\n", "", "idle", "load", "flood", "flood", "ref: flood");
    std::printf("%-34s %14s %14s %14s %14s %14s\n", "", "1 x 1000",
                (std::to_string(clients) + " x " + std::to_string(calls)).c_str(), piped.c_str(), piped.c_str(),
                piped.c_str());
    std::printf("%-34s %14s %14s %14s %14s %14s\n", "", "", "", "no reply asked", "replies unread", "replies unread");
    std::printf("%-34s %14s %14s %14s %14s %14s\n", "service", "helper", "helper", "helper", "helper",
                "empty sd-bus");
    row("calls answered (measured client)", [](const Column& c) { return c.calls; }, 0);
    row("errors and timeouts (5 s)", [](const Column& c) { return c.errors; }, 0);
    row("p50 ms", [](const Column& c) { return c.p50; }, 3);
    row("p99 ms", [](const Column& c) { return c.p99; }, 3);
    row("service RSS peak MiB", [](const Column& c) { return mib(c.peakKiB); }, 1);
    row("service RSS after MiB", [](const Column& c) { return mib(c.afterKiB); }, 1);
    std::printf("%-34s %14s", "RSS growth over idle KiB", "");
    for (const Column& c : {load, noReply, unread}) std::printf(" %+14ld", c.afterKiB - idle.rssKiB);
    std::printf(" %+14ld", reference.afterKiB - reference.rssKiB);  // over its own figure before the flood
    std::printf("\n");
    return process.terminate(10) == 0 ? 0 : 1;
}
