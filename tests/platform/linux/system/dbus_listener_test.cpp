// The service on a real, private session bus: per-peer exported objects, the wire types of the
// reply, D-Bus errors for bad calls, and clients that leave early.
#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/linux/system/dbus_listener.h"
#include "platform/linux/system/dbus_reply.h"
#include "tests/support/bus_load.h"
#include "tests/support/private_bus.h"
#include "tests/support/wait.h"

namespace orrery::platform {
namespace {

constexpr const char* kName = "com.orrery.ListenerTest";

const ReplyDictionary kAllKinds = {
    {"F0Ac", {{"title", "Left Side"}, {"value", 1200}, {"maxvalue", 6000}}},
    {"TC0P", {{"unit", "celcius"}, {"value", 48.0}}},
    {"aa-bb-cc-dd-ee-ff", {{"batteryLevel", 71}, {"isCharging", true}, {"name", ""}}},
};

// The sensor reply comes as a snapshot, as the helper's does, so it is sent from its kept body
// after the first time; the Bluetooth reply comes as a dictionary, marshalled every time.
const ReplySnapshot kAllKindsSnapshot = std::make_shared<const ReplyDictionary>(kAllKinds);

// Half a megabyte: more than the service's socket takes at once.
ReplySnapshot largeSnapshot() {
    auto dictionary = std::make_shared<ReplyDictionary>();
    for (int i = 0; i < 5000; ++i)
        (*dictionary)["sensor-" + std::to_string(i)] = {{"title", std::string(40, 't')}, {"value", i / 3.0}};
    return dictionary;
}

// What the test controls of every exported object: whether the sensor reply is held back, and
// how many sensor replies have gone out.
struct ReplyGate {
    std::atomic<bool> held{false};
    std::atomic<int> sent{0};
    std::atomic<bool> unencodable{false};
    ReplySnapshot large;  // when set before the calls, the sensor reply
};

class FakeObject final : public ORYXPCRequestData {
public:
    explicit FakeObject(ReplyGate* gate) : gate_(gate) {}
    void getModelDatawithReply(const ReplyBlock& reply) override {
        test::waitUntil([this] { return !gate_->held.load(); }, 20.0);
        reply(gate_->large != nullptr ? gate_->large : kAllKindsSnapshot);
        ++gate_->sent;
    }
    void getBTDataWithReply(const ReplyBlock& reply) override {
        // A name D-Bus refuses (U+FFFE) when the test asks for one.
        if (gate_->unencodable) return reply({{"aa-bb-cc-dd-ee-01", {{"name", "Bob\xEF\xBF\xBE"}}}});
        reply({});
    }

private:
    ReplyGate* gate_;
};

class RecordingDelegate final : public IpcListenerDelegate {
public:
    bool shouldAcceptNewConnection(IpcConnection& connection) override {
        auto object = std::make_shared<FakeObject>(&replies);
        std::lock_guard lock(mutex);
        objects.push_back(object);
        connection.setExportedObject(std::move(object));
        connection.resume();
        return true;
    }
    std::size_t liveObjects() {
        std::lock_guard lock(mutex);
        std::size_t n = 0;
        for (auto& o : objects) n += o.expired() ? 0 : 1;
        return n;
    }
    std::size_t accepted() {
        std::lock_guard lock(mutex);
        return objects.size();
    }
    ReplyGate replies;
    std::mutex mutex;
    std::vector<std::weak_ptr<ORYXPCRequestData>> objects;
};

class DbusListenerTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto connection = sdbus::createSessionBusConnectionWithAddress(bus.address());
        connection->requestName(kName);
        listener = makeDbusListener(std::move(connection));
        listener->setDelegate(&delegate);
        listener->resume();
    }
    void TearDown() override { listener.reset(); }

    std::unique_ptr<sdbus::IConnection> client() { return sdbus::createSessionBusConnectionWithAddress(bus.address()); }

    static sdbus::MethodReply call(sdbus::IConnection& connection, const char* method, uint64_t timeoutUsec = 5'000'000) {
        auto proxy = sdbus::createProxy(connection, kName, kServiceObjectPath);
        auto message = proxy->createMethodCall(kServiceInterface, method);
        return proxy->callMethod(message, timeoutUsec);
    }

    test::PrivateBus bus;
    RecordingDelegate delegate;
    std::unique_ptr<IpcListener> listener;
};

TEST_F(DbusListenerTest, TwoClientsAtOnceEachGetTheirOwnObjectAndAllKindsKeepTheirTypes) {
    auto first = client();
    auto second = client();
    std::optional<ReplyDictionary> a, b;
    std::thread t1([&] {
        auto reply = call(*first, "getModelDatawithReply");
        a = readReplyDictionary(reply);
    });
    std::thread t2([&] {
        auto reply = call(*second, "getModelDatawithReply");
        b = readReplyDictionary(reply);
    });
    t1.join();
    t2.join();
    ASSERT_TRUE(a.has_value()) << "reply is a{sa{sv}} with s, x, d and b variants only";
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(*a, kAllKinds);
    EXPECT_EQ(*b, kAllKinds);
    EXPECT_TRUE(a->at("F0Ac").at("value").isInteger());
    EXPECT_TRUE(a->at("TC0P").at("value").isDouble());
    EXPECT_TRUE(a->at("aa-bb-cc-dd-ee-ff").at("isCharging").isBoolean());
    EXPECT_TRUE(a->at("F0Ac").at("title").isString());
    EXPECT_EQ(delegate.accepted(), 2u);

    auto reply = call(*first, "getBTDataWithReply");
    EXPECT_EQ(readReplyDictionary(reply), ReplyDictionary{});
    EXPECT_EQ(delegate.accepted(), 2u) << "a peer's second call reuses its object";
}

TEST_F(DbusListenerTest, APeerLeavingDropsItsObject) {
    {
        auto leaving = client();
        call(*leaving, "getModelDatawithReply");
        EXPECT_EQ(delegate.liveObjects(), 1u);
    }
    EXPECT_TRUE(test::waitUntil([&] { return delegate.liveObjects() == 0; }, 5.0));
}

TEST_F(DbusListenerTest, BadCallsGetErrorsAndServiceGoesOn) {
    auto connection = client();
    auto proxy = sdbus::createProxy(*connection, kName, kServiceObjectPath);
    try {
        auto m = proxy->createMethodCall(kServiceInterface, "getModelDataWithReply");  // wrong spelling
        proxy->callMethod(m);
        FAIL() << "an unknown method must fail";
    } catch (const sdbus::Error& e) {
        EXPECT_EQ(e.getName(), "org.freedesktop.DBus.Error.UnknownMethod");
    }
    try {
        auto m = proxy->createMethodCall(kServiceInterface, "getBTDataWithReply");
        m << int32_t{1};
        proxy->callMethod(m);
        FAIL() << "a call with arguments must fail";
    } catch (const sdbus::Error& e) {
        EXPECT_EQ(e.getName(), "org.freedesktop.DBus.Error.InvalidArgs");
    }
    auto reply = call(*connection, "getModelDatawithReply");
    EXPECT_EQ(readReplyDictionary(reply), kAllKinds);
}

TEST_F(DbusListenerTest, AReplyThatCannotBeEncodedIsAnsweredWithAnErrorAtOnce) {
    delegate.replies.unencodable = true;
    auto connection = client();
    for (int i = 0; i < 3; ++i) {
        const auto start = std::chrono::steady_clock::now();
        try {
            call(*connection, "getBTDataWithReply", 5'000'000);
            FAIL() << "a reply holding U+FFFE cannot be sent as it is";
        } catch (const sdbus::Error& e) {
            EXPECT_EQ(e.getName(), "org.freedesktop.DBus.Error.Failed") << "not a time-out: " << e.getMessage();
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    }
    auto reply = call(*connection, "getModelDatawithReply");
    EXPECT_EQ(readReplyDictionary(reply), kAllKinds) << "the other method goes on";
    delegate.replies.unencodable = false;
    auto bt = call(*connection, "getBTDataWithReply");
    EXPECT_EQ(readReplyDictionary(bt), ReplyDictionary{});
}

TEST_F(DbusListenerTest, AClientThatLeavesBeforeItsReplyDoesNoHarm) {
    delegate.replies.held = true;
    {
        auto impatient = client();
        EXPECT_THROW(call(*impatient, "getModelDatawithReply", 50'000), sdbus::Error);
    }  // gone before the reply is sent
    delegate.replies.held = false;
    ASSERT_TRUE(test::waitUntil([&] { return delegate.replies.sent == 1; }));  // sent to nobody
    auto other = client();
    auto reply = call(*other, "getModelDatawithReply");
    EXPECT_EQ(readReplyDictionary(reply), kAllKinds);
}

// A client pipelines thousands of calls and reads none of the answers. The service keeps at most a
// bounded number of them waiting and refuses the rest at once with LimitsExceeded (cheaply, so it
// gets through the pile quickly), answers a second client in the middle of it, and still answers
// every call exactly once.
TEST_F(DbusListenerTest, CallsPipelinedPastTheBoundAreRefusedAtOnceAndEveryCallIsAnswered) {
    constexpr int kCalls = 3000;
    const test::BusMethod model{bus.address(), kName, kServiceObjectPath, kServiceInterface, "getModelDatawithReply"};
    // The first call holds the service's thread, so every later call is sent before any is read.
    delegate.replies.held = true;
    test::Pipeline flood(model);
    ASSERT_TRUE(flood.send(kCalls));
    ASSERT_TRUE(test::waitUntil([&] { return delegate.accepted() == 1; }));
    auto other = client();
    std::optional<ReplyDictionary> answer;
    std::thread patient([&] {
        auto reply = call(*other, "getModelDatawithReply", 20'000'000);
        answer = readReplyDictionary(reply);
    });
    delegate.replies.held = false;
    patient.join();
    EXPECT_EQ(answer, kAllKinds);

    const auto replies = flood.collect(std::chrono::seconds(20));
    EXPECT_EQ(replies.unanswered, 0);
    const int refused = replies.errors.count("org.freedesktop.DBus.Error.LimitsExceeded") != 0
                            ? replies.errors.at("org.freedesktop.DBus.Error.LimitsExceeded")
                            : 0;
    EXPECT_GT(refused, 0) << "every call was kept: nothing bounds what waits";
    EXPECT_EQ(replies.answered + refused, kCalls);
    EXPECT_EQ(replies.answered, delegate.replies.sent.load() - 1);  // the other client had one
}

// Three clients pipeline calls whose replies are larger than the socket takes at once, each sent
// from the kept body in turn: a reply the socket took only part of goes out whole before anything
// else, so every call is answered and the service is whole after.
TEST_F(DbusListenerTest, LargeRepliesToClientsPipeliningAtOnceAllArriveWhole) {
    delegate.replies.large = largeSnapshot();
    const test::BusMethod model{bus.address(), kName, kServiceObjectPath, kServiceInterface, "getModelDatawithReply"};
    constexpr int kCalls = 12;
    std::vector<std::unique_ptr<test::Pipeline>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<test::Pipeline>(model));
        ASSERT_TRUE(clients.back()->send(kCalls));
    }
    for (auto& pipelined : clients) {
        const auto replies = pipelined->collect(std::chrono::seconds(30));
        EXPECT_EQ(replies.answered, kCalls);
        EXPECT_TRUE(replies.errors.empty());
    }
    auto connection = client();
    auto reply = call(*connection, "getModelDatawithReply");
    EXPECT_TRUE(readReplyDictionary(reply) == *delegate.replies.large);
}

TEST_F(DbusListenerTest, TheServiceIntrospects) {
    auto connection = client();
    auto proxy = sdbus::createProxy(*connection, kName, kServiceObjectPath);
    auto m = proxy->createMethodCall("org.freedesktop.DBus.Introspectable", "Introspect");
    auto reply = proxy->callMethod(m);
    std::string xml;
    reply >> xml;
    EXPECT_NE(xml.find("<interface name=\"com.orrery.ORYXPCRequestData\">"), std::string::npos);
    EXPECT_NE(xml.find("<method name=\"getModelDatawithReply\">"), std::string::npos);
    EXPECT_NE(xml.find("<method name=\"getBTDataWithReply\">"), std::string::npos);
    EXPECT_NE(xml.find("type=\"a{sa{sv}}\""), std::string::npos);
    EXPECT_NE(xml.find("<interface name=\"com.orrery.Diagnostics\">"), std::string::npos);
    EXPECT_NE(xml.find("<method name=\"getSources\">"), std::string::npos);
}

// The diagnostics interface on the same object: getSources is answered by an exported object that
// knows its sources, with the empty dictionary by one that does not, and a data call beside it is
// answered as before.
TEST_F(DbusListenerTest, GetSourcesIsAnsweredOnTheDiagnosticsInterface) {
    auto connection = client();
    auto proxy = sdbus::createProxy(*connection, kName, kServiceObjectPath);
    auto sources = proxy->createMethodCall(kDiagnosticsInterface, kGetSourcesMethod);
    auto reply = proxy->callMethod(sources, 5'000'000);
    EXPECT_EQ(readReplyDictionary(reply), ReplyDictionary{}) << "an object without diagnostics";
    auto data = call(*connection, "getModelDatawithReply");
    EXPECT_EQ(readReplyDictionary(data), kAllKinds);
}

class DiagnosedObject final : public ORYXPCRequestData, public ORYDiagnostics {
public:
    void getModelDatawithReply(const ReplyBlock& reply) override { reply({}); }
    void getBTDataWithReply(const ReplyBlock& reply) override { reply({}); }
    void getSources(const ReplyBlock& reply) override {
        reply({{"smc", {{"found", false}, {"detail", "looked for applesmc"}, {"fix", "load it"}}}});
    }
};

TEST(DbusListenerDiagnostics, AnObjectThatKnowsItsSourcesAnswersWithThem) {
    struct Delegate final : IpcListenerDelegate {
        bool shouldAcceptNewConnection(IpcConnection& connection) override {
            connection.setExportedObject(std::make_shared<DiagnosedObject>());
            connection.resume();
            return true;
        }
    } delegate;
    test::PrivateBus bus;
    auto service = sdbus::createSessionBusConnectionWithAddress(bus.address());
    service->requestName(kName);
    auto listener = makeDbusListener(std::move(service));
    listener->setDelegate(&delegate);
    listener->resume();
    auto connection = sdbus::createSessionBusConnectionWithAddress(bus.address());
    auto proxy = sdbus::createProxy(*connection, kName, kServiceObjectPath);
    auto sources = proxy->createMethodCall(kDiagnosticsInterface, kGetSourcesMethod);
    auto reply = proxy->callMethod(sources, 5'000'000);
    const ReplyDictionary expected = {{"smc", {{"found", false}, {"detail", "looked for applesmc"}, {"fix", "load it"}}}};
    EXPECT_EQ(readReplyDictionary(reply), expected);
    listener.reset();
}

}  // namespace
}  // namespace orrery::platform
