// The readers of the helper's reply, which every poll of the monitor and every run of orrery-client
// goes through: the simulated helper's two replies for one machine, fetched once from the helper on
// a private bus, then read again and again from the same messages, by sd-bus's reader
// (readReplyDictionary on the message) and by the client's (ReplyReader: the message's bytes
// through a tap, read by the bytes reader), in alternate rounds.
//
// Printed per reply: its size (entries, fields, bytes) and the time of one read by each (median of
// the rounds), and their ratio. Then the bytes reader alone on the bytes: afresh, and in place into
// the reply before, the same one and one with every number changed. For instruction counts run it under callgrind with few reads,
// counting the readers only:
//   valgrind --tool=callgrind --toggle-collect='orrery::platform::readReplyDictionary*'
//       --toggle-collect='orrery::platform::ReplyReader::read*' build/bench/monitor/orrery_bench_reply_reader 100
// and read the two functions' inclusive counts; `only model` (or `only bluetooth`) reads one reply
// in the rounds, for the count of that reply alone.
//
// Usage: orrery_bench_reply_reader [reads per round] [machine.json] [only model|bluetooth]
//        (defaults: 2000, Mac14,6, both)
#include <sdbus-c++/sdbus-c++.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/settings.h"
#include "platform/linux/system/dbus_listener.h"
#include "platform/linux/system/dbus_reply.h"
#include "platform/linux/system/message_tap.h"
#include "tests/support/child_process.h"
#include "tests/support/private_bus.h"
#include "tests/support/temporary_folder.h"

using namespace orrery;

namespace {

namespace fs = std::filesystem;

fs::path helperProgram() {
    return fs::path(ORRERY_BUNDLES_DIR) / "sim/OrreryPluginsManager.app/Contents/Library/LoginItems" /
           "com.orrery.OrrerySMCHelper.app/Contents/MacOS/OrrerySMCHelper";
}

int gReads = 0;

struct Fetched {
    sdbus::MethodReply reply;
    platform::ReplyDictionary dictionary;
};

std::optional<Fetched> fetch(sdbus::IProxy& helper, const char* method) {
    try {
        auto call = helper.createMethodCall(platform::kServiceInterface, method);
        auto reply = helper.callMethod(call);
        auto dictionary = platform::readReplyDictionary(reply);
        ++gReads;
        if (!dictionary) return std::nullopt;
        return Fetched{std::move(reply), std::move(*dictionary)};
    } catch (const sdbus::Error&) {
        return std::nullopt;
    }
}

std::size_t fieldsOf(const platform::ReplyDictionary& d) {
    std::size_t n = 0;
    for (const auto& [key, entry] : d) n += entry.size();
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    const int reads = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
    const fs::path machine = argc > 2 ? fs::path(argv[2]) : fs::path(ORRERY_SOURCE_DIR "/fixtures/machines/Mac14,6.json");
    const std::string only = argc > 4 && std::string(argv[3]) == "only" ? argv[4] : "";

    test::PrivateBus bus;
    test::TemporaryFolder home("orrery-reader-bench");
    const std::map<std::string, std::string> env = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                                                    {"HOME", home.path().string()},
                                                    {"XDG_DATA_HOME", ""},
                                                    {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent"},
                                                    {"ORRERY_SIM_MACHINE", machine.string()}};
    test::ChildProcess helperProcess(helperProgram(), {}, env);
    auto connection = sdbus::createSessionBusConnectionWithAddress(bus.address());
    auto helper = sdbus::createProxy(*connection, std::string(HelperBundleIdentifier), platform::kServiceObjectPath);

    // The helper answers from what its first collection found; wait until both replies have data.
    std::optional<Fetched> model, bluetooth;
    for (int i = 0; i < 300; ++i) {
        model = fetch(*helper, "getModelDatawithReply");
        bluetooth = fetch(*helper, "getBTDataWithReply");
        if (model && !model->dictionary.empty() && bluetooth && !bluetooth->dictionary.empty()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!model || !bluetooth || model->dictionary.empty()) {
        std::fprintf(stderr, "no data from the simulated helper\n%s", helperProcess.standardError().c_str());
        return 1;
    }

    std::printf("%s, %d reads per round, 7 rounds of each reader (median):\n", machine.filename().c_str(), reads);
    std::printf("  %-22s %8s %8s %8s %14s %14s %8s\n", "reply", "entries", "fields", "payload", "sd-bus us/read",
                "bytes us/read", "ratio");
    platform::ReplyReader reader;
    for (auto [label, fetched] : {std::pair{"getModelDatawithReply", &*model}, std::pair{"getBTDataWithReply", &*bluetooth}}) {
        if ((only == "model" && fetched != &*model) || (only == "bluetooth" && fetched != &*bluetooth)) continue;
        std::vector<double> rounds[2];  // sd-bus, bytes
        for (int round = 0; round < 14; ++round) {
            const bool bytes = round % 2 == 1;
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < reads; ++i) {
                fetched->reply.rewind(true);
                const auto again = bytes ? reader.read(fetched->reply) : platform::readReplyDictionary(fetched->reply);
                ++gReads;
                if (!again || *again != fetched->dictionary) {
                    std::fprintf(stderr, "%s: a second read differs from the first\n", label);
                    return 1;
                }
            }
            rounds[bytes].push_back(
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / reads);
        }
        for (auto& r : rounds) std::sort(r.begin(), r.end());
        // What the reader copies out: keys, fields and string values, and 8 bytes per number.
        std::size_t bytes = 0;
        for (const auto& [key, entry] : fetched->dictionary) {
            bytes += key.size();
            for (const auto& [field, value] : entry) bytes += field.size() + (value.isString() ? value.string().size() : 8);
        }
        std::printf("  %-22s %8zu %8zu %8zu %14.2f %14.2f %7.3fx   (spread %.2f-%.2f, %.2f-%.2f)\n", label,
                    fetched->dictionary.size(), fieldsOf(fetched->dictionary), bytes, rounds[0][3], rounds[1][3],
                    rounds[1][3] / rounds[0][3], rounds[0].front(), rounds[0].back(), rounds[1].front(),
                    rounds[1].back());
    }
    // The bytes reader alone, on the bytes of each reply: afresh, and in place (as the monitor reads)
    // into the dictionary of the reply before, when it is the same and when every number in it has
    // changed (the replies of a machine whose figures move, alternating).
    std::printf("the bytes reader alone, us/read (median of 7 rounds):\n  %-22s %8s %18s %22s\n", "reply", "afresh",
                "in place, same", "in place, all moved");
    platform::MessageTap tap;
    for (auto [label, fetched] : {std::pair{"getModelDatawithReply", &*model}, std::pair{"getBTDataWithReply", &*bluetooth}}) {
        if ((only == "model" && fetched != &*model) || (only == "bluetooth" && fetched != &*bluetooth)) continue;
        platform::ReplyDictionary movedDictionary = fetched->dictionary;
        for (auto& [key, entry] : movedDictionary)
            for (auto& [field, value] : entry) {
                if (value.isDouble()) value = Value(value.real() + 0.5);
                else if (value.isInteger()) value = Value(static_cast<long long>(value.integer() + 1));
                else if (value.isBoolean()) value = Value(!value.boolean());
            }
        auto movedMessage = helper->createMethodCall(platform::kServiceInterface, "Moved");
        platform::appendReplyDictionary(movedMessage, movedDictionary);
        const auto same = tap.bytes(fetched->reply);
        const auto moved = tap.bytes(movedMessage);
        if (!same || !moved) {
            std::fprintf(stderr, "%s: no bytes\n", label);
            return 1;
        }
        std::vector<double> rounds[3];  // afresh, in place same, in place moved
        platform::ReplyDictionary into = fetched->dictionary;
        for (int round = 0; round < 21; ++round) {
            const int kind = round % 3;
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < reads; ++i) {
                bool ok = false;
                if (kind == 0) {
                    ok = platform::readReplyDictionary(*same, platform::kReplySignature).has_value();
                } else {
                    const bool other = kind == 2 && i % 2 == 0;
                    const auto change = platform::readReplyDictionaryInto(other ? *moved : *same, platform::kReplySignature, into);
                    ok = change == (kind == 1 ? platform::ReplyChange::None : platform::ReplyChange::Values);
                }
                ++gReads;
                if (!ok) {
                    std::fprintf(stderr, "%s: a read in round %d did not read as it should\n", label, round);
                    return 1;
                }
            }
            rounds[kind].push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / reads);
        }
        for (auto& r : rounds) std::sort(r.begin(), r.end());
        std::printf("  %-22s %8.2f %18.2f %22.2f   (spread %.2f-%.2f, %.2f-%.2f, %.2f-%.2f)\n", label, rounds[0][3], rounds[1][3],
                    rounds[2][3], rounds[0].front(), rounds[0].back(), rounds[1].front(), rounds[1].back(), rounds[2].front(),
                    rounds[2].back());
    }
    std::printf("reads in all: %d\n", gReads);
    return 0;
}
