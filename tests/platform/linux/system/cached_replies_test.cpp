// Replies sent from a kept body are the bytes sd-bus would have sent: the header made here against
// sd-bus's own for every shape of destination and serial; then, on a private bus, a service that
// answers as the listener does, read raw by a client, decoded by busctl, gdbus and dbus-python, with
// a reply larger than the socket takes at once, sd-bus's own queue in the way, snapshots that change
// (in the same storage), and the bus going away.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sdbus-c++/sdbus-c++.h>
#include <poll.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/linux/system/bus_thread.h"
#include "platform/linux/system/cached_replies.h"
#include "platform/linux/system/dbus_reply.h"
#include "platform/linux/system/dbus_wire.h"
#include "tests/support/child_process.h"
#include "tests/support/private_bus.h"
#include "tests/support/wait.h"

namespace orrery::platform {
namespace {

constexpr const char* kName = "com.orrery.CachedRepliesTest";
constexpr const char* kPath = "/com/orrery/CachedRepliesTest";
constexpr const char* kInterface = "com.orrery.CachedRepliesTest";

// Every kind of value, text past ASCII, an empty entry, keys of every length around the 8-byte
// boundaries the encoding pads to.
const ReplyDictionary kMixed = {
    {"F0Ac", {{"title", "Left Side"}, {"value", 1200}, {"maxvalue", 6000}, {"min", -5}}},
    {"TC0P", {{"unit", "celcius"}, {"value", 48.25}, {"hot", false}}},
    {"aa-bb-cc-dd-ee-ff", {{"batteryLevel", 71}, {"isCharging", true}, {"name", "Jürgen’s Keyboard"}}},
    {"e", {}},
    {"k1234567", {{"s", ""}, {"d", -0.5}, {"x", 9007199254740993LL}}},
};

ReplyDictionary largeDictionary(std::size_t entries) {
    ReplyDictionary dictionary;
    for (std::size_t i = 0; i < entries; ++i)
        dictionary["sensor-" + std::to_string(i)] = {{"title", std::string(40 + i % 13, 't')},
                                                      {"value", static_cast<double>(i) / 3},
                                                      {"level", static_cast<long long>(i)},
                                                      {"on", i % 2 == 0}};
    return dictionary;
}

std::uint32_t u32At(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

// The header fields of a message as (code, offset of the value) pairs.
std::vector<std::pair<int, std::size_t>> headerFields(const std::string& bytes) {
    std::vector<std::pair<int, std::size_t>> fields;
    const std::size_t end = 16 + u32At(bytes, 12);
    std::size_t at = 16;
    while (at < end) {
        at = (at + 7) & ~std::size_t{7};
        const int code = static_cast<unsigned char>(bytes[at]);
        const char type = bytes[at + 2];
        at += 4;  // code, signature length, type, NUL
        if (type == 'g') {
            fields.emplace_back(code, at);
            at += 1 + static_cast<unsigned char>(bytes[at]) + 1;
        } else {
            at = (at + 3) & ~std::size_t{3};
            fields.emplace_back(code, at);
            at += type == 'u' ? 4 : 4 + u32At(bytes, at) + 1;
        }
    }
    return fields;
}

// A whole message with its serial and reply serial zeroed: what two replies of the same content to
// two calls of one client share.
std::string withoutSerials(std::string bytes) {
    std::memset(bytes.data() + 8, 0, 4);
    for (const auto& [code, at] : headerFields(bytes))
        if (code == 5) std::memset(bytes.data() + at, 0, 4);
    return bytes;
}

// ---- the header against sd-bus's ----------------------------------------------------------------

// sd-bus makes the reply to calls from callers of every name length (the destination's padding
// changes with it), with serials small and large, and with none (a call on a connection without a
// bus has no sender); the header made here, followed by the body kept from the first reply, must be
// byte for byte what sd-bus wrote each time.
TEST(ReplyHeader, HeaderAndKeptBodyAreSdBusOwnReplyForEveryCallerAndSerial) {
    test::PrivateBus bus;
    auto connection = sdbus::createSessionBusConnectionWithAddress(bus.address());
    auto proxy = sdbus::createProxy(*connection, "org.example.Service", "/");
    MessageTap tap;
    struct Case {
        const char* sender;
        std::uint32_t replySerial;
        std::uint32_t serial;
    };
    const Case cases[] = {
        {":1.7", 1, 2},          {":1.42", 77, 78},     {":1.123", 0x01020304, 5},
        {":1.1234", 9, 0x7fffffff}, {":1.12345", 4294967295u, 4294967295u}, {":1.123456", 3, 4},
        {"org.example.Caller", 12, 13}, {nullptr, 5, 6},
    };
    for (const ReplyDictionary& dictionary : {kMixed, ReplyDictionary{}, largeDictionary(300)}) {
        std::string keptBody;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.sender ? c.sender : "(no sender)") + " serial " + std::to_string(c.serial) +
                         ", " + std::to_string(dictionary.size()) + " entries");
            auto call = proxy->createMethodCall("org.example.Interface", "get");
            sd_bus_message* rawCall = rawMessage(call);
            if (c.sender != nullptr) {
                ASSERT_GE(sd_bus_message_set_sender(rawCall, c.sender), 0);
            }
            ASSERT_GE(sd_bus_message_seal(rawCall, c.replySerial, 0), 0);
            auto reply = call.createReply();
            appendReplyDictionary(reply, dictionary);
            ASSERT_GE(sd_bus_message_seal(rawMessage(reply), c.serial, 0), 0);
            const auto sdBus = tap.bytes(reply);
            ASSERT_TRUE(sdBus.has_value());
            const std::size_t bodyAt = wire::bodyOffset(*sdBus);
            if (keptBody.empty()) keptBody = sdBus->substr(bodyAt);

            std::string ours;
            makeReplyHeader(ours, c.serial, c.replySerial, c.sender, kReplySignature,
                              static_cast<std::uint32_t>(keptBody.size()));
            ours += keptBody;
            EXPECT_EQ(ours.size(), sdBus->size());
            EXPECT_TRUE(ours == *sdBus) << "first difference at byte "
                                        << std::distance(ours.begin(), std::mismatch(ours.begin(), ours.end(),
                                                                                     sdBus->begin(), sdBus->end())
                                                                           .first);
        }
    }
}

// ---- a service on a bus ----------------------------------------------------------------------------

// A service answering `get` from the snapshot the test sets, as the listener answers: from the kept
// body when it can, else the normal way, keeping the body. It counts both.
class SnapshotService {
public:
    explicit SnapshotService(const std::string& address) : connection_(sdbus::createSessionBusConnectionWithAddress(address)) {
        connection_->requestName(kName);
        object_ = sdbus::createObject(*connection_, kPath);
        object_->registerMethod(kInterface, "get", "", kReplySignature,
                                [this](sdbus::MethodCall call) { waiting_.push_back(std::move(call)); });
        object_->finishRegistration();
        thread_.start(
            *connection_, [this](const std::string&) { lost = true; }, [this] { return serve(); });
    }
    ~SnapshotService() {
        thread_.stop();
        object_.reset();
    }

    void set(ReplySnapshot snapshot) {
        std::lock_guard lock(mutex_);
        snapshot_ = std::move(snapshot);
    }

    std::atomic<int> direct{0};  // sent from a kept body
    std::atomic<int> normal{0};  // marshalled and sent by sd-bus
    std::atomic<int> partial{0};  // sent from a kept body, the socket taking part of it at first
    std::atomic<bool> lost{false};
    // When set, the next call is answered with `queued` the normal way and not kept, which leaves
    // most of it in sd-bus's queue; what the kept body could do for the call after it is recorded.
    std::atomic<bool> queueFirst{false};
    ReplySnapshot queued;
    // The bus daemon, held still while `queued` is sent so that the socket cannot take it whole
    // however fast the daemon reads.
    std::atomic<pid_t> busDaemon{-1};
    std::atomic<int> sentBehindQueue{-1};  // 1: sent from the kept body anyway, 0: not
    std::atomic<std::size_t> holdUntil{0};  // calls are answered once this many wait
    // Runs `hook` on the bus thread before the next call is answered; what the kept body does for
    // that call is recorded.
    void beforeAnswering(std::function<void()> hook) {
        std::lock_guard lock(mutex_);
        hook_ = std::move(hook);
    }
    std::atomic<int> sentAfterHook{-1};  // 1: sent from the kept body, 0: not

private:
    BusThread::Round serve() {
        BusThread::Round round;
        if (waiting_.size() < holdUntil) return round;
        holdUntil = 0;
        while (!waiting_.empty() && !thread_.holdsUnsent()) {
            sdbus::MethodCall call = std::move(waiting_.front());
            waiting_.pop_front();
            ReplySnapshot snapshot;
            std::function<void()> hook;
            {
                std::lock_guard lock(mutex_);
                snapshot = snapshot_;
                hook = std::exchange(hook_, nullptr);
            }
            round.answered = true;
            if (queueFirst.exchange(false)) {
                auto reply = call.createReply();
                appendReplyDictionary(reply, *queued);
                if (busDaemon > 0) ::kill(busDaemon, SIGSTOP);
                reply.send();
                if (busDaemon > 0) ::kill(busDaemon, SIGCONT);
                ++normal;
                if (waiting_.empty()) continue;
                sdbus::MethodCall next = std::move(waiting_.front());
                waiting_.pop_front();
                // Once the bus has read some of it, the socket has room again: only sd-bus's
                // queue stands in the way.
                pollfd room{sd_bus_get_fd(sd_bus_message_get_bus(rawMessage(next))), POLLOUT, 0};
                ::poll(&room, 1, 5000);
                const bool sent = cached_.send(next, snapshot);
                sentBehindQueue = sent ? 1 : 0;
                if (sent) {
                    ++direct;
                    continue;
                }
                answerNormally(next, snapshot);
                continue;
            }
            if (hook) {
                hook();
                const bool sent = cached_.send(call, snapshot);
                sentAfterHook = sent ? 1 : 0;
                if (!sent) answerNormally(call, snapshot);
                continue;
            }
            if (cached_.send(call, snapshot)) {
                ++direct;
                if (thread_.holdsUnsent()) ++partial;
                continue;
            }
            answerNormally(call, snapshot);
        }
        round.more = !waiting_.empty();
        return round;
    }

    void answerNormally(const sdbus::MethodCall& call, const ReplySnapshot& snapshot) {
        auto reply = call.createReply();
        appendReplyDictionary(reply, *snapshot);
        try {
            reply.send();
        } catch (const sdbus::Error&) {
        }
        cached_.keep(snapshot, reply);
        ++normal;
    }

    std::unique_ptr<sdbus::IConnection> connection_;
    std::unique_ptr<sdbus::IObject> object_;
    BusThread thread_;
    CachedReplies cached_{thread_};
    std::deque<sdbus::MethodCall> waiting_;  // on the bus thread
    std::mutex mutex_;
    ReplySnapshot snapshot_ = std::make_shared<const ReplyDictionary>();
    std::function<void()> hook_;
};

class CachedRepliesOnABus : public ::testing::Test {
protected:
    void SetUp() override { service = std::make_unique<SnapshotService>(bus.address()); }
    void TearDown() override { service.reset(); }

    // The reply as the client's sd-bus received it, whole, and decoded.
    struct Received {
        std::string bytes;
        std::optional<ReplyDictionary> dictionary;
    };
    Received get(sdbus::IConnection& connection) {
        auto proxy = sdbus::createProxy(connection, kName, kPath);
        auto call = proxy->createMethodCall(kInterface, "get");
        auto reply = proxy->callMethod(call, 20'000'000);
        Received received;
        received.bytes = tap.bytes(reply).value_or("");
        received.dictionary = readReplyDictionary(reply);
        return received;
    }

    // (replies sent the normal way, from the kept body), once the service has counted `replies`: it
    // counts a reply just after sending it, so the client may have it first.
    std::pair<int, int> counts(int replies) {
        test::waitUntil([&] { return service->normal + service->direct >= replies; }, 5.0);
        return {service->normal.load(), service->direct.load()};
    }

    test::PrivateBus bus;
    std::unique_ptr<SnapshotService> service;
    MessageTap tap;  // on the test's thread
};

// The first reply of a snapshot is sd-bus's; the following ones, from its kept body, arrive byte for
// byte the same but for their serials, which differ from one another and from those of the
// messages sd-bus sends itself meanwhile (peer pings, answered inside sd-bus).
TEST_F(CachedRepliesOnABus, RepliesFromTheKeptBodyArriveAsSdBusOwnWithSerialsOfTheirOwn) {
    service->set(std::make_shared<const ReplyDictionary>(kMixed));
    auto client = sdbus::createSessionBusConnectionWithAddress(bus.address());
    auto peer = sdbus::createProxy(*client, kName, kPath);
    std::vector<Received> replies;
    std::set<std::uint32_t> serials;
    std::size_t messages = 0;
    for (int i = 0; i < 2500; ++i) {  // past two blocks of serials
        replies.push_back(get(*client));
        serials.insert(u32At(replies.back().bytes, 8));
        ++messages;
        if (i % 3 == 0) {
            auto ping = peer->createMethodCall("org.freedesktop.DBus.Peer", "Ping");
            auto pong = peer->callMethod(ping);
            serials.insert(u32At(tap.bytes(pong).value_or(std::string(12, '\0')), 8));
            ++messages;
        }
    }
    EXPECT_EQ(counts(2500), std::make_pair(1, 2499));
    EXPECT_EQ(serials.size(), messages) << "two messages of the service shared a serial";
    EXPECT_EQ(serials.count(0), 0u);
    const std::string first = withoutSerials(replies[0].bytes);
    for (std::size_t i = 0; i < replies.size(); ++i) {
        ASSERT_EQ(replies[i].dictionary, kMixed) << "reply " << i;
        ASSERT_EQ(withoutSerials(replies[i].bytes), first) << "reply " << i;
    }
}

// The map's storage is used again for the next snapshot (as the collector does): a reply after the
// change carries the new values, never the body kept for the old ones.
TEST_F(CachedRepliesOnABus, ANewSnapshotInTheSameStorageIsMarshalledAgain) {
    auto storage = std::make_shared<ReplyDictionary>(kMixed);
    const auto snapshotOf = [&storage] { return ReplySnapshot(storage.get(), [keep = storage](const ReplyDictionary*) {}); };
    service->set(snapshotOf());
    auto client = sdbus::createSessionBusConnectionWithAddress(bus.address());
    EXPECT_EQ(get(*client).dictionary, kMixed);
    EXPECT_EQ(get(*client).dictionary, kMixed);
    for (int change = 1; change <= 3; ++change) {
        service->set(nullptr);  // the last holder lets go before the storage is rewritten
        (*storage)["TC0P"]["value"] = 48.25 + change;
        service->set(snapshotOf());
        const auto received = get(*client);
        ASSERT_TRUE(received.dictionary.has_value());
        EXPECT_EQ(received.dictionary->at("TC0P").at("value").real(), 48.25 + change);
        EXPECT_EQ(get(*client).dictionary, *storage);
    }
    EXPECT_EQ(counts(8), std::make_pair(4, 4)) << "one marshalled per snapshot";
}

// A reply of megabytes: the socket takes part of it, the bus thread writes the rest before sd-bus
// writes anything more, and replies to a second client in between arrive whole and in order.
TEST_F(CachedRepliesOnABus, AReplyLargerThanTheSocketTakesArrivesWholeAmongOthers) {
    const ReplyDictionary large = largeDictionary(10000);  // about 1 MB
    service->set(std::make_shared<const ReplyDictionary>(large));
    auto first = sdbus::createSessionBusConnectionWithAddress(bus.address());
    auto second = sdbus::createSessionBusConnectionWithAddress(bus.address());
    EXPECT_TRUE(get(*first).dictionary == large);  // kept from here on
    const auto calls = [&](sdbus::IConnection& connection, std::atomic<int>& wrong) {
        auto proxy = sdbus::createProxy(connection, kName, kPath);
        for (int i = 0; i < 4; ++i) {
            auto call = proxy->createMethodCall(kInterface, "get");
            auto reply = proxy->callMethod(call, 20'000'000);
            if (readReplyDictionary(reply) != large) ++wrong;
        }
    };
    std::atomic<int> wrong{0};
    std::thread other([&] { calls(*second, wrong); });
    calls(*first, wrong);
    other.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(counts(9), std::make_pair(1, 8));
    // The socket holds a few hundred kilobytes: a megabyte does not go in one write.
    EXPECT_GT(service->partial, 0);
    EXPECT_TRUE(get(*first).dictionary == large) << "the connection is whole after it";
}

// While sd-bus still holds part of a reply it sent, a reply from the kept body would overtake it:
// it goes the normal way, behind it.
TEST_F(CachedRepliesOnABus, WhileSdBusHoldsUnsentRepliesTheNormalWayIsTaken) {
    service->set(std::make_shared<const ReplyDictionary>(kMixed));
    auto client = sdbus::createSessionBusConnectionWithAddress(bus.address());
    EXPECT_EQ(get(*client).dictionary, kMixed);  // kept from here on
    const ReplyDictionary large = largeDictionary(40000);
    service->queued = std::make_shared<const ReplyDictionary>(large);
    service->queueFirst = true;
    service->busDaemon = bus.pid();
    service->holdUntil = 2;
    // Two calls answered in one round: the first with megabytes, most of which sd-bus keeps queued,
    // the second right after.
    auto pipelining = sdbus::createSessionBusConnectionWithAddress(bus.address());
    pipelining->enterEventLoopAsync();
    auto proxy = sdbus::createProxy(*pipelining, kName, kPath);
    std::mutex mutex;
    std::vector<std::optional<ReplyDictionary>> replies;
    for (int i = 0; i < 2; ++i)
        proxy->callMethod(
            proxy->createMethodCall(kInterface, "get"),
            [&](sdbus::MethodReply& reply, const sdbus::Error* error) {
                std::lock_guard lock(mutex);
                replies.push_back(error == nullptr ? readReplyDictionary(reply) : std::nullopt);
            },
            20'000'000);
    ASSERT_TRUE(test::waitUntil([&] {
        std::lock_guard lock(mutex);
        return replies.size() == 2;
    }, 20.0));
    pipelining->leaveEventLoop();
    EXPECT_EQ(service->sentBehindQueue, 0);
    EXPECT_TRUE(replies[0] == large) << "replies arrive in the order of their calls";
    EXPECT_EQ(replies[1], kMixed);
    EXPECT_EQ(get(*client).dictionary, kMixed);
}

// The real peers decode a reply from the kept body: busctl (sd-bus), gdbus (GLib) and dbus-python
// (libdbus), each told apart by its own reading of every type.
TEST_F(CachedRepliesOnABus, BusctlGdbusAndDbusPythonDecodeRepliesFromTheKeptBody) {
    service->set(std::make_shared<const ReplyDictionary>(kMixed));
    auto client = sdbus::createSessionBusConnectionWithAddress(bus.address());
    EXPECT_EQ(get(*client).dictionary, kMixed);  // the body is kept from here on
    const std::map<std::string, std::string> env;

    const auto busctl = test::runToEnd("/usr/bin/busctl",
                                       {"--address=" + bus.address(), "--json=short", "call", kName, kPath,
                                        kInterface, "get"},
                                       env);
    ASSERT_EQ(busctl.exitStatus, 0) << busctl.standardError;
    const auto json = nlohmann::json::parse(busctl.standardOutput);
    EXPECT_EQ(json.at("type"), "a{sa{sv}}");
    ReplyDictionary fromBusctl;
    for (const auto& [key, entry] : json.at("data").at(0).items())
        for (auto& into = fromBusctl[key]; const auto& [field, variant] : entry.items()) {
            const std::string type = variant.at("type");
            const auto& data = variant.at("data");
            into[field] = type == "s"   ? Value(data.get<std::string>())
                                     : type == "x" ? Value(data.get<long long>())
                                     : type == "d" ? Value(data.get<double>())
                                     : type == "b" ? Value(data.get<bool>())
                                                   : Value("unexpected type " + type);
        }
    EXPECT_EQ(fromBusctl, kMixed);

    const auto gdbus = test::runToEnd("/usr/bin/gdbus",
                                      {"call", "--address", bus.address(), "--dest", kName, "--object-path", kPath,
                                       "--method", std::string(kInterface) + ".get"},
                                      env);
    ASSERT_EQ(gdbus.exitStatus, 0) << gdbus.standardError;
    EXPECT_EQ(gdbus.standardOutput,
              "({'F0Ac': {'maxvalue': <int64 6000>, 'min': <int64 -5>, 'title': <'Left Side'>, 'value': <int64 1200>}, "
              "'TC0P': {'hot': <false>, 'unit': <'celcius'>, 'value': <48.25>}, "
              "'aa-bb-cc-dd-ee-ff': {'batteryLevel': <int64 71>, 'isCharging': <true>, "
              "'name': <'Jürgen’s Keyboard'>}, 'e': {}, "
              "'k1234567': {'d': <-0.5>, 's': <''>, 'x': <int64 9007199254740993>}},)\n");

    const std::string script =
        "import dbus, json, sys\n"
        "bus = dbus.bus.BusConnection(sys.argv[1])\n"
        "reply = bus.get_object(sys.argv[2], sys.argv[3]).get(dbus_interface=sys.argv[4])\n"
        "kinds = {dbus.String: ('s', str), dbus.Int64: ('x', int), dbus.Double: ('d', float),\n"
        "         dbus.Boolean: ('b', bool)}\n"
        "print(json.dumps({k: {f: [kinds[type(v)][0], kinds[type(v)][1](v)] for f, v in e.items()}\n"
        "                  for k, e in reply.items()}))\n";
    const auto python = test::runToEnd("/usr/bin/python3", {"-c", script, bus.address(), kName, kPath, kInterface}, env);
    ASSERT_EQ(python.exitStatus, 0) << python.standardError;
    ReplyDictionary fromPython;
    const auto decoded = nlohmann::json::parse(python.standardOutput);
    for (const auto& [key, entry] : decoded.items())
        for (auto& into = fromPython[key]; const auto& [field, typed] : entry.items()) {
            const std::string type = typed.at(0);
            const auto& data = typed.at(1);
            into[field] = type == "s"   ? Value(data.get<std::string>())
                                     : type == "x" ? Value(data.get<long long>())
                                     : type == "d" ? Value(data.get<double>())
                                                   : Value(data.get<bool>());
        }
    EXPECT_EQ(fromPython, kMixed) << python.standardOutput;
    EXPECT_EQ(counts(4), std::make_pair(1, 3));
}

// The bus goes away between a call and its reply, the body kept: nothing can be written to the
// closed socket, so the reply goes the normal way (which fails quietly), and the service is told
// the bus is gone.
TEST_F(CachedRepliesOnABus, ABodyKeptForABusThatWentAwayIsNotSentAndTheLossIsReported) {
    service->set(std::make_shared<const ReplyDictionary>(kMixed));
    auto client = sdbus::createSessionBusConnectionWithAddress(bus.address());
    EXPECT_EQ(get(*client).dictionary, kMixed);  // kept from here on
    service->beforeAnswering([this] { bus.stop(); });
    EXPECT_THROW(get(*client), sdbus::Error);
    EXPECT_TRUE(test::waitUntil([&] { return service->lost.load(); }, 10.0));
    EXPECT_EQ(service->sentAfterHook, 0);
}

}  // namespace
}  // namespace orrery::platform
