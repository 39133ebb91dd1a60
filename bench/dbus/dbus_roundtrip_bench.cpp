// Round trip of getModelDatawithReply on each machine file, against two references measured in the
// same run. Every service is a process of its own on one private session bus, and the client (this
// program) calls them in interleaved rounds:
//   empty      an sd-bus method that returns nothing (the floor of any call);
//   reference  a minimal service written directly on sd-bus that appends, with sd-bus's own calls,
//              the reply the helper gave for the same machine (fetched from the helper once, when
//              the reference starts);
//   helper     the simulated helper program itself, reading the machine file.
// For each: p50 and p99 of the round trip, and the server's CPU time per call (every thread of the
// service process, from /proc/<pid>/task/*/schedstat, read before and after each batch).
//
// Usage: orrery_dbus_bench [calls] [machine.json ...]   (defaults: 5000, every fixture)
// The program starts itself again as the two reference services (--serve-empty, --serve-reference).
#include <sdbus-c++/sdbus-c++.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/dbus/reference_services.h"
#include "platform/ipc.h"
#include "platform/linux/system/dbus_listener.h"
#include "platform/linux/system/dbus_reply.h"
#include "tests/support/child_process.h"
#include "tests/support/private_bus.h"
#include "tests/support/temporary_folder.h"

using namespace orrery;
using platform::ReplyDictionary;

namespace {

namespace fs = std::filesystem;

using bench::kEmptyMethod;
using bench::kEmptyName;
using bench::kReferenceInterface;
using bench::kReferenceName;
using bench::kReferencePath;
constexpr const char* kHelperName = "com.orrery.OrrerySMCHelper";

// ---- the reference services ------------------------------------------------------------------

ReplyDictionary gReply;

int appendReply(sd_bus_message* reply) {
    sd_bus_message_open_container(reply, 'a', "{sa{sv}}");
    for (const auto& [key, entry] : gReply) {
        sd_bus_message_open_container(reply, 'e', "sa{sv}");
        sd_bus_message_append_basic(reply, 's', key.c_str());
        sd_bus_message_open_container(reply, 'a', "{sv}");
        for (const auto& [field, value] : entry) {
            sd_bus_message_open_container(reply, 'e', "sv");
            sd_bus_message_append_basic(reply, 's', field.c_str());
            switch (value.kind()) {
            case Value::Kind::String:
                sd_bus_message_open_container(reply, 'v', "s");
                sd_bus_message_append_basic(reply, 's', value.string().c_str());
                break;
            case Value::Kind::Integer: {
                const int64_t i = value.integer();
                sd_bus_message_open_container(reply, 'v', "x");
                sd_bus_message_append_basic(reply, 'x', &i);
                break;
            }
            case Value::Kind::Double: {
                const double d = value.real();
                sd_bus_message_open_container(reply, 'v', "d");
                sd_bus_message_append_basic(reply, 'd', &d);
                break;
            }
            case Value::Kind::Boolean: {
                const int b = value.boolean();
                sd_bus_message_open_container(reply, 'v', "b");
                sd_bus_message_append_basic(reply, 'b', &b);
                break;
            }
            }
            sd_bus_message_close_container(reply);
            sd_bus_message_close_container(reply);
        }
        sd_bus_message_close_container(reply);
        sd_bus_message_close_container(reply);
    }
    return sd_bus_message_close_container(reply);
}

int referenceMethod(sd_bus_message* call, void*, sd_bus_error*) {
    sd_bus_message* reply = nullptr;
    int r = sd_bus_message_new_method_return(call, &reply);
    if (r < 0) return r;
    r = appendReply(reply);
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r < 0 ? r : 1;
}

int emptyMethod(sd_bus_message* call, void*, sd_bus_error*) { return sd_bus_reply_method_return(call, ""); }

const sd_bus_vtable kReferenceVtable[] = {
    SD_BUS_VTABLE_START(0), SD_BUS_METHOD("getModelDatawithReply", "", "a{sa{sv}}", referenceMethod, 0),
    SD_BUS_VTABLE_END};
const sd_bus_vtable kEmptyVtable[] = {SD_BUS_VTABLE_START(0), SD_BUS_METHOD(kEmptyMethod, "", "", emptyMethod, 0),
                                      SD_BUS_VTABLE_END};

// One service, one thread, until it is killed (the client's ChildProcess ends it); nothing but
// the calls runs in the loop, so its CPU time is theirs.
int serve(const std::string& address, const char* name, const sd_bus_vtable* vtable) {
    sd_bus* bus = nullptr;
    // Trusted, as sdbus-c++ makes the helper's connection (and as sd_bus_open_user would): an
    // untrusted connection asks the bus for each caller's credentials before running a method,
    // which would make the reference pay for a check the helper does not make.
    if (sd_bus_new(&bus) < 0 || sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
        sd_bus_set_trusted(bus, 1) < 0 || sd_bus_start(bus) < 0)
        return 1;
    if (sd_bus_add_object_vtable(bus, nullptr, kReferencePath, kReferenceInterface, vtable, nullptr) < 0) return 1;
    if (sd_bus_request_name(bus, name, 0) < 0) return 1;
    for (;;) {
        const int r = sd_bus_process(bus, nullptr);
        if (r < 0) break;
        if (r > 0) continue;
        if (sd_bus_wait(bus, UINT64_MAX) < 0) break;
    }
    sd_bus_flush_close_unref(bus);
    return 0;
}

// The helper's reply for its machine, as the reference will send it.
std::optional<ReplyDictionary> helperReply(const std::string& address) {
    try {
        auto connection = sdbus::createSessionBusConnectionWithAddress(address);
        auto proxy = sdbus::createProxy(*connection, kHelperName, platform::kServiceObjectPath);
        auto call = proxy->createMethodCall(platform::kServiceInterface, "getModelDatawithReply");
        auto reply = proxy->callMethod(call);
        return platform::readReplyDictionary(reply);
    } catch (const sdbus::Error&) {
        return std::nullopt;
    }
}

// ---- the client ----------------------------------------------------------------------------

// Nanoseconds on a CPU of every thread of `pid` so far.
double cpuNanoseconds(pid_t pid) {
    double total = 0;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "schedstat");
        double ns = 0;
        if (in >> ns) total += ns;
    }
    return total;
}

struct Target {
    const char* label;
    const char* destination;
    const char* path;
    const char* interface;
    const char* method;
    pid_t server = -1;
    std::vector<double> us;
    double serverNs = 0;
};

bool call(sd_bus* bus, const Target& t) {
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const int r = sd_bus_call_method(bus, t.destination, t.path, t.interface, t.method, &error, &reply, "");
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return r >= 0;
}

void sample(sd_bus* bus, Target& t, int calls, bool keep) {
    const double cpu0 = cpuNanoseconds(t.server);
    std::vector<double> us;
    us.reserve(calls);
    for (int i = 0; i < calls; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const bool ok = call(bus, t);
        const auto end = std::chrono::steady_clock::now();
        if (!ok) {
            std::fprintf(stderr, "call to %s failed\n", t.label);
            std::exit(1);
        }
        us.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    if (!keep) return;
    t.serverNs += cpuNanoseconds(t.server) - cpu0;
    t.us.insert(t.us.end(), us.begin(), us.end());
}

double percentile(std::vector<double> us, double p) {
    std::sort(us.begin(), us.end());
    return us[std::min(us.size() - 1, static_cast<std::size_t>(us.size() * p))];
}

bool waitForName(sd_bus* bus, const char* name, double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (sd_bus_get_name_creds(bus, name, 0, nullptr) >= 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

fs::path helperProgram() {
    return fs::path(ORRERY_BUNDLES_DIR) / "sim/OrreryPluginsManager.app/Contents/Library/LoginItems" /
           "com.orrery.OrrerySMCHelper.app/Contents/MacOS/OrrerySMCHelper";
}

int benchMachine(const fs::path& machine, int calls) {
    test::PrivateBus bus;
    test::TemporaryFolder home("orrery-dbus-bench");
    fs::create_directories(home.path() / ".local/share/group.com.orrery.shared/Library/Application Support");
    const std::map<std::string, std::string> env = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                                                    {"HOME", home.path().string()},
                                                    {"XDG_DATA_HOME", ""},
                                                    {"ORRERY_SIM_MACHINE", machine.string()}};
    test::ChildProcess helper(helperProgram(), {}, env);

    sd_bus* client = nullptr;
    sd_bus_new(&client);
    sd_bus_set_address(client, bus.address().c_str());
    sd_bus_set_bus_client(client, 1);
    if (sd_bus_start(client) < 0 || !waitForName(client, kHelperName, 10)) {
        std::fprintf(stderr, "%s: the helper did not come up\n%s", machine.filename().c_str(),
                     helper.standardError().c_str());
        return 1;
    }
    // The helper answers from its cache, filled by its first collection at start.
    std::optional<ReplyDictionary> reply;
    for (int i = 0; i < 200 && (!reply || reply->empty()); ++i) {
        reply = helperReply(bus.address());
        if (!reply || reply->empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!reply) {
        std::fprintf(stderr, "%s: no reply from the helper\n", machine.filename().c_str());
        return 1;
    }
    const fs::path self = fs::read_symlink("/proc/self/exe");
    test::ChildProcess empty(self, {"--serve-empty", bus.address()}, {});
    test::ChildProcess reference(self, {"--serve-reference", bus.address()}, {});
    if (!waitForName(client, kEmptyName, 10) || !waitForName(client, kReferenceName, 10)) {
        std::fprintf(stderr, "%s: a reference service did not come up\n", machine.filename().c_str());
        return 1;
    }

    std::vector<Target> targets = {
        {"empty method (sd-bus)", kEmptyName, kReferencePath, kReferenceInterface, kEmptyMethod, empty.pid(), {}, 0},
        {"reference (sd-bus, same reply)", kReferenceName, kReferencePath, kReferenceInterface,
         "getModelDatawithReply", reference.pid(), {}, 0},
        {"helper (sim, getModelData...)", kHelperName, platform::kServiceObjectPath, platform::kServiceInterface,
         "getModelDatawithReply", helper.pid(), {}, 0},
    };
    // Interleaved rounds, so that a change in the machine's load touches all three alike; the
    // first round warms up and is dropped.
    constexpr int kRounds = 11;
    const int perRound = std::max(10, calls / (kRounds - 1));
    for (int round = 0; round < kRounds; ++round)
        for (Target& t : targets) sample(client, t, perRound, round > 0);
    sd_bus_flush_close_unref(client);

    std::printf("%s: %zu sensors, %zu calls each\n", machine.filename().c_str(), reply->size(), targets[0].us.size());
    std::printf("  %-32s %9s %9s %13s\n", "", "p50 us", "p99 us", "server us/call");
    for (const Target& t : targets)
        std::printf("  %-32s %9.1f %9.1f %13.2f\n", t.label, percentile(t.us, 0.50), percentile(t.us, 0.99),
                    t.serverNs / 1000.0 / static_cast<double>(t.us.size()));
    const Target &e = targets[0], &r = targets[1], &h = targets[2];
    const auto cpu = [](const Target& t) { return t.serverNs / static_cast<double>(t.us.size()); };
    std::printf("  helper/reference: p50 %.3fx  p99 %.3fx  server CPU %.3fx\n", percentile(h.us, .5) / percentile(r.us, .5),
                percentile(h.us, .99) / percentile(r.us, .99), cpu(h) / cpu(r));
    std::printf("  helper/empty:     p50 %.3fx  p99 %.3fx  server CPU %.3fx\n", percentile(h.us, .5) / percentile(e.us, .5),
                percentile(h.us, .99) / percentile(e.us, .99), cpu(h) / cpu(e));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--serve-empty") return serve(argv[2], kEmptyName, kEmptyVtable);
    if (argc == 3 && std::string(argv[1]) == "--serve-reference") {
        auto reply = helperReply(argv[2]);
        if (!reply) return 1;
        gReply = std::move(*reply);
        return serve(argv[2], kReferenceName, kReferenceVtable);
    }
    int arg = 1;
    int calls = 5000;
    if (argc > 1 && std::isdigit(static_cast<unsigned char>(argv[1][0]))) calls = std::max(100, std::atoi(argv[arg++]));
    std::vector<fs::path> machines(argv + arg, argv + argc);
    if (machines.empty()) {
        for (const auto& entry : fs::directory_iterator(ORRERY_SOURCE_DIR "/fixtures/machines"))
            if (entry.path().extension() == ".json") machines.push_back(entry.path());
        std::sort(machines.begin(), machines.end());
    }
    int status = 0;
    for (const fs::path& machine : machines) status |= benchMachine(machine, calls);
    return status;
}
