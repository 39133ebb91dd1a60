// The client library's calls against stand-ins for the helper on a private bus: a helper that is
// absent, one answering types other than the two-level dictionary (a wrong signature, a variant of
// another type), and one that never answers (the call ends at its time-out, not later).
#include "tools/client/helper_client.h"

#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>

#include <chrono>
#include <optional>

#include "common/settings.h"
#include "platform/linux/system/dbus_listener.h"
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

}  // namespace
}  // namespace orrery::client
