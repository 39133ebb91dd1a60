// The client library's calls against stand-ins for the helper on a private bus: a helper that is
// absent, one answering types other than the two-level dictionary (a wrong signature, a variant of
// another type), and one that never answers (the call ends at its time-out, not later); and both data
// calls sent together, each with its own outcome; and a poll read into the replies before it.
#include "tools/client/helper_client.h"

#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>

#include <chrono>
#include <optional>

#include "common/settings.h"
#include "platform/linux/system/dbus_listener.h"
#include "platform/linux/system/dbus_reply.h"
#include "tests/support/helper_stand_in.h"
#include "tests/support/private_bus.h"

namespace orrery::client {
namespace {


const CallFailure* failureOf(const CallResult& result) { return std::get_if<CallFailure>(&result); }

TEST(HelperClientCalls, AbsentHelperGarbageAndSilence) {
    test::PrivateBus bus;
    HelperClient client(std::chrono::milliseconds(400), bus.address());
    const auto absent = client.call(Request::Model);
    ASSERT_NE(failureOf(absent), nullptr);
    EXPECT_EQ(failureOf(absent)->kind, CallFailure::Kind::NotOnBus);
    EXPECT_EQ(failureOf(absent)->message,
              "the helper (com.orrery.OrrerySMCHelper) is not running on the session bus, and the bus cannot start it");
    EXPECT_FALSE(client.helperOnBus());
    EXPECT_NE(client.startHelper().find("not installed"), std::string::npos);

    struct Case {
        const char* name;
        const char* signature;
        std::function<void(sdbus::MethodReply&)> write;
    };
    const Case garbage[] = {
        {"a list of strings", "as", [](sdbus::MethodReply& r) { r << std::vector<std::string>{"a", "b"}; }},
        {"a variant of bytes", "a{sa{sv}}", [](sdbus::MethodReply& r) {
             r << std::map<std::string, std::map<std::string, sdbus::Variant>>{
                 {"TC0P", {{"value", sdbus::Variant(std::vector<std::uint8_t>{1, 2})}}}};
         }},
        {"a variant of int32", "a{sa{sv}}", [](sdbus::MethodReply& r) {
             r << std::map<std::string, std::map<std::string, sdbus::Variant>>{{"TC0P", {{"value", sdbus::Variant(std::int32_t{5})}}}};
         }},
    };
    for (const auto& c : garbage) {
        test::HelperStandIn helper(bus.address(), {{"getModelDatawithReply", c.signature, [&](sdbus::MethodCall call) {
                                                         auto reply = call.createReply();
                                                         c.write(reply);
                                                         reply.send();
                                                     }}});
        EXPECT_TRUE(client.helperOnBus()) << c.name;
        const auto result = client.call(Request::Model);
        ASSERT_NE(failureOf(result), nullptr) << c.name;
        EXPECT_EQ(failureOf(result)->kind, CallFailure::Kind::BadReply) << c.name << ": " << failureOf(result)->message;
    }

    // A helper that never answers: the call gives up at its time-out.
    std::vector<sdbus::MethodCall> unanswered;
    test::HelperStandIn hung(bus.address(), {{"getModelDatawithReply", "a{sa{sv}}",
                                               [&](sdbus::MethodCall call) { unanswered.push_back(std::move(call)); }}});
    const auto start = std::chrono::steady_clock::now();
    const auto result = client.call(Request::Model);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_NE(failureOf(result), nullptr);
    EXPECT_EQ(failureOf(result)->kind, CallFailure::Kind::Unreachable);
    EXPECT_TRUE(failureOf(result)->message.starts_with("cannot reach the helper (com.orrery.OrrerySMCHelper): "))
        << failureOf(result)->message;
    EXPECT_GE(took, std::chrono::milliseconds(350));
    EXPECT_LT(took, std::chrono::seconds(5)) << "bounded by the client's time-out, not the bus's 25 s";
    // The held calls go before the connection they came on.
    unanswered.clear();
}

TEST(HelperClientCalls, BothCallsTogetherEachWithItsOwnOutcome) {
    test::PrivateBus bus;
    HelperClient client(std::chrono::milliseconds(400), bus.address());
    const auto [absentModel, absentBluetooth] = client.callBoth();
    for (const CallResult* absent : {&absentModel, &absentBluetooth}) {
        ASSERT_NE(failureOf(*absent), nullptr);
        EXPECT_EQ(failureOf(*absent)->kind, CallFailure::Kind::NotOnBus);
        EXPECT_EQ(failureOf(*absent)->message, failureOf(client.call(Request::Model))->message);
    }

    const platform::ReplyDictionary devices = {{"aa-bb", {{"batteryLevel", 71}, {"name", "Mouse"}}}};
    const auto answer = [](const platform::ReplyDictionary& dictionary) {
        return [dictionary](sdbus::MethodCall call) { test::HelperStandIn::answer(call, dictionary); };
    };
    {
        // One answer of the wrong shape does not spoil the other.
        test::HelperStandIn helper(bus.address(), {{"getModelDatawithReply", "as",
                                                     [](sdbus::MethodCall call) {
                                                         auto reply = call.createReply();
                                                         reply << std::vector<std::string>{"a"};
                                                         reply.send();
                                                     }},
                                                    {"getBTDataWithReply", "a{sa{sv}}", answer(devices)}});
        const auto [model, bluetooth] = client.callBoth();
        ASSERT_NE(failureOf(model), nullptr);
        EXPECT_EQ(failureOf(model)->kind, CallFailure::Kind::BadReply);
        ASSERT_EQ(failureOf(bluetooth), nullptr) << failureOf(bluetooth)->message;
        EXPECT_EQ(std::get<platform::ReplyDictionary>(bluetooth), devices);
    }
    // One that is never answered: it fails at the time-out, the other is answered.
    std::vector<sdbus::MethodCall> unanswered;
    test::HelperStandIn hung(bus.address(), {{"getModelDatawithReply", "a{sa{sv}}",
                                               [&](sdbus::MethodCall call) { unanswered.push_back(std::move(call)); }},
                                              {"getBTDataWithReply", "a{sa{sv}}", answer(devices)}});
    const auto start = std::chrono::steady_clock::now();
    const auto [model, bluetooth] = client.callBoth();
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_NE(failureOf(model), nullptr);
    EXPECT_EQ(failureOf(model)->kind, CallFailure::Kind::Unreachable);
    EXPECT_TRUE(failureOf(model)->message.starts_with("cannot reach the helper (com.orrery.OrrerySMCHelper): ") &&
                failureOf(model)->message.find("timed out") != std::string::npos)
        << failureOf(model)->message;
    ASSERT_EQ(failureOf(bluetooth), nullptr) << failureOf(bluetooth)->message;
    EXPECT_EQ(std::get<platform::ReplyDictionary>(bluetooth), devices);
    EXPECT_GE(took, std::chrono::milliseconds(350));
    EXPECT_LT(took, std::chrono::seconds(2)) << "one time-out for both";
    unanswered.clear();
}

// A poll as the monitor makes it: read into the replies before, what changed said per call, the
// sources asked along when wanted; after a failure it starts nothing, and says the helper is not
// running.
TEST(HelperClientCalls, APollReadsIntoTheLastRepliesAndAfterAFailureStartsNothing) {
    test::PrivateBus bus;
    HelperClient client(std::chrono::milliseconds(400), bus.address());
    platform::ReplyDictionary model, bluetooth, sources;
    const auto idle = client.poll({.mayStartHelper = false}, model, bluetooth, sources);
    for (const CallChange* absent : {&idle.model, &idle.bluetooth}) {
        const auto* failure = std::get_if<CallFailure>(absent);
        ASSERT_NE(failure, nullptr);
        EXPECT_EQ(failure->kind, CallFailure::Kind::NotOnBus);
        EXPECT_EQ(failure->message, "the helper is not running");
    }
    EXPECT_FALSE(idle.sources.has_value()) << "not asked for";

    platform::ReplyDictionary fans = {{"F0Ac", {{"title", "Left"}, {"value", 1200.0}}}};
    const platform::ReplyDictionary devices = {{"aa-bb", {{"batteryLevel", 71}, {"name", "Mouse"}}}};
    auto methods = test::HelperStandIn::replying(fans, devices);
    methods.push_back({platform::kGetSourcesMethod, platform::kReplySignature,
                       [](sdbus::MethodCall call) { test::HelperStandIn::answer(call, {{"SMC", {{"found", false}}}}); },
                       platform::kDiagnosticsInterface});
    test::HelperStandIn helper(bus.address(), methods);
    const auto first = client.poll({.mayStartHelper = false, .withSources = true}, model, bluetooth, sources);
    EXPECT_EQ(std::get<platform::ReplyChange>(first.model), platform::ReplyChange::Shape);
    EXPECT_EQ(std::get<platform::ReplyChange>(first.bluetooth), platform::ReplyChange::Shape);
    ASSERT_TRUE(first.sources.has_value());
    EXPECT_EQ(std::get<platform::ReplyChange>(*first.sources), platform::ReplyChange::Shape);
    EXPECT_EQ(model, fans);
    EXPECT_EQ(bluetooth, devices);
    EXPECT_EQ(sources, (platform::ReplyDictionary{{"SMC", {{"found", false}}}}));
    const auto again = client.poll({}, model, bluetooth, sources);
    EXPECT_EQ(std::get<platform::ReplyChange>(again.model), platform::ReplyChange::None);
    EXPECT_EQ(std::get<platform::ReplyChange>(again.bluetooth), platform::ReplyChange::None);
    EXPECT_EQ(model, fans);
}

}  // namespace
}  // namespace orrery::client
