// Round trip of getModelDatawithReply on each machine file, against two references measured in the
// same run. Every service is a process of its own on a private session bus, and the client (this
// program) calls them in interleaved rounds:
//   empty      an sd-bus method that returns nothing (the floor of any call);
//   reference  a minimal service written directly on sd-bus that appends, with sd-bus's own calls,
//              the reply the helper gave for the same machine (fetched from the helper once, when
//              the reference starts);
//   helper     the simulated helper program itself, reading the machine file;
//   before     optionally, another build's helper program (--before), on a second private bus (the
//              two helpers own the same name), so a change is measured against what it changed in
//              the same rounds.
// For each: p50 and p99 of the round trip, and the server's CPU time per call (every thread of the
// service process, from /proc/<pid>/task/*/schedstat, read before and after each batch); then the
// ratios of each round (one batch of every service) as median, minimum and maximum over the rounds.
// With --instructions the services run under callgrind instead and the figures are the
// instructions each executes per call (every thread, counters zeroed before a batch and dumped
// after it).
//
// Usage: orrery_dbus_bench [--before PROGRAM] [--rounds N] [--instructions] [calls] [machine.json ...]
// (defaults: 10 rounds after one of warm-up, 5000 calls, every fixture). The program starts itself
// again as the two reference services (--serve-empty, --serve-reference).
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
#include "platform/linux/system/message_tap.h"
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

// The helper's reply for its machine, as the reference will send it, and its size on the wire.
std::optional<ReplyDictionary> helperReply(const std::string& address, std::size_t* bytes = nullptr) {
    try {
        auto connection = sdbus::createSessionBusConnectionWithAddress(address);
        auto proxy = sdbus::createProxy(*connection, kHelperName, platform::kServiceObjectPath);
        auto call = proxy->createMethodCall(platform::kServiceInterface, "getModelDatawithReply");
        auto reply = proxy->callMethod(call);
        if (bytes != nullptr) {
            platform::MessageTap tap;
            *bytes = tap.bytes(reply).value_or("").size();
        }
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

struct Options {
    int calls = 5000;
    int rounds = 10;  // measured, after one of warm-up
    std::optional<fs::path> before;
    bool instructions = false;
};

// A service process under callgrind: its instruction counter, zeroed and read through
// callgrind_control.
struct Callgrind {
    fs::path folder;
    static std::vector<std::string> wrap(const fs::path& folder, const fs::path& program, std::vector<std::string> args) {
        std::vector<std::string> wrapped = {"--tool=callgrind", "--callgrind-out-file=" + (folder / "out.%p").string(),
                                            program.string()};
        wrapped.insert(wrapped.end(), args.begin(), args.end());
        return wrapped;
    }
    static bool control(const char* what, pid_t pid) {
        const std::string command = std::string("callgrind_control ") + what + " " + std::to_string(pid) + " >/dev/null 2>&1";
        return std::system(command.c_str()) == 0;
    }
    // The instructions counted since the last zeroing: dumps them and reads the dump's total.
    double instructions(pid_t pid) const {
        if (!control("-d", pid)) return -1;
        std::optional<fs::path> latest;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder, ec)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("out." + std::to_string(pid) + ".", 0) == 0 &&
                (!latest || fs::last_write_time(entry.path()) > fs::last_write_time(*latest)))
                latest = entry.path();
        }
        if (!latest) return -1;
        std::ifstream in(*latest);
        std::string line;
        double total = -1;
        while (std::getline(in, line))
            if (line.rfind("totals:", 0) == 0 || line.rfind("summary:", 0) == 0) total = std::atof(line.c_str() + line.find(':') + 1);
        fs::remove(*latest, ec);
        return total;
    }
};

struct Target {
    Target(const char* label_, sd_bus* client_, const char* destination_, const char* path_, const char* interface_,
           const char* method_, pid_t server_)
        : label(label_), client(client_), destination(destination_), path(path_), interface(interface_),
          method(method_), server(server_) {}
    const char* label;
    sd_bus* client;
    const char* destination;
    const char* path;
    const char* interface;
    const char* method;
    pid_t server;
    std::vector<double> us;        // every measured call
    std::vector<double> roundP50;  // per measured round
    std::vector<double> roundCost;  // per measured round: server ns (or instructions) per call
    double cost = 0;                // over every measured call
};

bool call(const Target& t) {
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const int r = sd_bus_call_method(t.client, t.destination, t.path, t.interface, t.method, &error, &reply, "");
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return r >= 0;
}

double percentile(std::vector<double> us, double p) {
    std::sort(us.begin(), us.end());
    return us[std::min(us.size() - 1, static_cast<std::size_t>(us.size() * p))];
}

void sample(Target& t, int calls, bool keep, const Callgrind* callgrind) {
    if (callgrind != nullptr) Callgrind::control("-z", t.server);
    const double cpu0 = callgrind != nullptr ? 0 : cpuNanoseconds(t.server);
    std::vector<double> us;
    us.reserve(calls);
    for (int i = 0; i < calls; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const bool ok = call(t);
        const auto end = std::chrono::steady_clock::now();
        if (!ok) {
            std::fprintf(stderr, "call to %s failed\n", t.label);
            std::exit(1);
        }
        us.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    if (!keep) return;
    const double cost = callgrind != nullptr ? callgrind->instructions(t.server) : cpuNanoseconds(t.server) - cpu0;
    t.cost += cost;
    t.roundCost.push_back(cost / calls);
    t.roundP50.push_back(percentile(us, 0.5));
    t.us.insert(t.us.end(), us.begin(), us.end());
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

sd_bus* connect(const std::string& address) {
    sd_bus* client = nullptr;
    sd_bus_new(&client);
    sd_bus_set_address(client, address.c_str());
    sd_bus_set_bus_client(client, 1);
    if (sd_bus_start(client) < 0) return sd_bus_unref(client);
    return client;
}

// One helper on its own private bus, up and answering from its first collection.
struct HelperOnBus {
    test::PrivateBus bus;
    test::TemporaryFolder home{"orrery-dbus-bench"};
    std::unique_ptr<test::ChildProcess> process;
    sd_bus* client = nullptr;
    std::optional<ReplyDictionary> reply;
    std::size_t replyBytes = 0;

    HelperOnBus(const fs::path& program, const fs::path& machine, const Callgrind* callgrind) {
        fs::create_directories(home.path() / ".local/share/group.com.orrery.shared/Library/Application Support");
        const std::map<std::string, std::string> env = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                                                        {"HOME", home.path().string()},
                                                        {"XDG_DATA_HOME", ""},
                                                        {"ORRERY_SIM_MACHINE", machine.string()}};
        process = callgrind != nullptr
                      ? std::make_unique<test::ChildProcess>("/usr/bin/valgrind", Callgrind::wrap(callgrind->folder, program, {}), env)
                      : std::make_unique<test::ChildProcess>(program, std::vector<std::string>{}, env);
        client = connect(bus.address());
        if (client == nullptr || !waitForName(client, kHelperName, callgrind != nullptr ? 120 : 10)) {
            std::fprintf(stderr, "%s: the helper did not come up\n%s", machine.filename().c_str(),
                         process->standardError().c_str());
            return;
        }
        // The helper answers from its cache, filled by its first collection at start.
        for (int i = 0; i < 200 && (!reply || reply->empty()); ++i) {
            reply = helperReply(bus.address(), &replyBytes);
            if (!reply || reply->empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~HelperOnBus() {
        if (client != nullptr) sd_bus_flush_close_unref(client);
    }
};

struct Spread {
    double median, min, max;
};
Spread spread(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.front(), values.back()};
}

// The ratio of two services' figures in each round.
std::vector<double> ratios(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> out;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) out.push_back(a[i] / b[i]);
    return out;
}

int benchMachine(const fs::path& machine, const Options& options) {
    test::TemporaryFolder dumps("orrery-dbus-bench-callgrind");
    const Callgrind callgrindFolder{dumps.path()};
    const Callgrind* callgrind = options.instructions ? &callgrindFolder : nullptr;
    HelperOnBus helper(helperProgram(), machine, callgrind);
    if (!helper.reply) {
        std::fprintf(stderr, "%s: no reply from the helper\n", machine.filename().c_str());
        return 1;
    }
    std::unique_ptr<HelperOnBus> before;
    if (options.before) {
        before = std::make_unique<HelperOnBus>(*options.before, machine, callgrind);
        if (!before->reply) {
            std::fprintf(stderr, "%s: no reply from the helper given with --before\n", machine.filename().c_str());
            return 1;
        }
    }
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const auto service = [&](const char* as) {
        const std::vector<std::string> args = {as, helper.bus.address()};
        return callgrind != nullptr
                   ? std::make_unique<test::ChildProcess>("/usr/bin/valgrind", Callgrind::wrap(callgrind->folder, self, args),
                                                          std::map<std::string, std::string>{})
                   : std::make_unique<test::ChildProcess>(self, args, std::map<std::string, std::string>{});
    };
    auto empty = service("--serve-empty");
    auto reference = service("--serve-reference");
    const double wait = callgrind != nullptr ? 120 : 10;
    if (!waitForName(helper.client, kEmptyName, wait) || !waitForName(helper.client, kReferenceName, wait)) {
        std::fprintf(stderr, "%s: a reference service did not come up\n", machine.filename().c_str());
        return 1;
    }

    std::vector<Target> targets = {
        {"empty method (sd-bus)", helper.client, kEmptyName, kReferencePath, kReferenceInterface, kEmptyMethod,
         empty->pid()},
        {"reference (sd-bus, same reply)", helper.client, kReferenceName, kReferencePath, kReferenceInterface,
         "getModelDatawithReply", reference->pid()},
        {"helper (sim, getModelData...)", helper.client, kHelperName, platform::kServiceObjectPath,
         platform::kServiceInterface, "getModelDatawithReply", helper.process->pid()},
    };
    if (before)
        targets.emplace_back("before (--before helper)", before->client, kHelperName, platform::kServiceObjectPath,
                             platform::kServiceInterface, "getModelDatawithReply", before->process->pid());
    // Interleaved rounds, so that a change in the machine's load touches every service alike; the
    // first round warms up and is dropped.
    const int perRound = std::max(10, options.calls / options.rounds);
    for (int round = 0; round <= options.rounds; ++round)
        for (Target& t : targets) sample(t, perRound, round > 0, callgrind);

    const char* unit = callgrind != nullptr ? "instr/call" : "server us/call";
    std::printf("%s: %zu sensors, reply %zu bytes, %d rounds x %d calls\n", machine.filename().c_str(),
                helper.reply->size(), helper.replyBytes, options.rounds, perRound);
    std::printf("  %-32s %9s %9s %14s\n", "", "p50 us", "p99 us", unit);
    for (const Target& t : targets)
        std::printf("  %-32s %9.1f %9.1f %14.2f\n", t.label, percentile(t.us, 0.50), percentile(t.us, 0.99),
                    t.cost / (callgrind != nullptr ? 1.0 : 1000.0) / static_cast<double>(t.us.size()));
    std::printf("  per round, median [min-max] of %d:  %-24s %s\n", options.rounds, "p50",
                callgrind != nullptr ? "instructions" : "server CPU");
    const auto compare = [&](const char* label, const Target& a, const Target& b) {
        const Spread p = spread(ratios(a.roundP50, b.roundP50));
        const Spread c = spread(ratios(a.roundCost, b.roundCost));
        std::printf("  %-36s %.3fx [%.3f-%.3f]     %.3fx [%.3f-%.3f]\n", label, p.median, p.min, p.max, c.median, c.min,
                    c.max);
    };
    compare("helper/reference", targets[2], targets[1]);
    if (before) {
        compare("before/reference", targets[3], targets[1]);
        compare("helper/before", targets[2], targets[3]);
    }
    compare("helper/empty", targets[2], targets[0]);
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
    Options options;
    int arg = 1;
    for (; arg < argc; ++arg) {
        const std::string option = argv[arg];
        if (option == "--before" && arg + 1 < argc)
            options.before = argv[++arg];
        else if (option == "--rounds" && arg + 1 < argc)
            options.rounds = std::max(1, std::atoi(argv[++arg]));
        else if (option == "--instructions")
            options.instructions = true;
        else
            break;
    }
    if (arg < argc && std::isdigit(static_cast<unsigned char>(argv[arg][0]))) options.calls = std::max(100, std::atoi(argv[arg++]));
    std::vector<fs::path> machines(argv + arg, argv + argc);
    if (machines.empty()) {
        for (const auto& entry : fs::directory_iterator(ORRERY_SOURCE_DIR "/fixtures/machines"))
            if (entry.path().extension() == ".json") machines.push_back(entry.path());
        std::sort(machines.begin(), machines.end());
    }
    int status = 0;
    for (const fs::path& machine : machines) status |= benchMachine(machine, options);
    return status;
}
