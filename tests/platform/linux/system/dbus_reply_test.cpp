// The reader of the reply dictionary on messages built in memory: every kind of value, text kept
// byte for byte, keys in any order and repeated, and each shape other than a{sa{sv}} with s, x, d
// or b variants refused as a whole. (The writer and the reader together, over a real bus, are in
// dbus_listener_test and the client's tests.)
#include "platform/linux/system/dbus_reply.h"

#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include "tests/support/local_message.h"

namespace orrery::platform {
namespace {

using Write = std::function<int(sd_bus_message*)>;

// Each test gets a fixture object of its own, and so a fresh bus. Tests hand read() a function
// that writes a message body. read() creates the message, runs the writer, seals the result and
// passes it to the reader, so a test states only the body and the expected outcome.
class DbusReplyReader : public ::testing::Test {
protected:
    std::optional<ReplyDictionary> read(const Write& write) {
        auto m = bus.message();
        // A writer that fails throws instead of returning nullopt. The refusal tests expect
        // nullopt, so a badly built message would otherwise pass for one that the reader refused.
        if (write(m.get()) < 0) throw std::runtime_error("the test's message cannot be built");
        // sd-bus reads only sealed messages, so this must come after the last append and before
        // the reader runs.
        bus.seal(m.get());
        return readReplyDictionary(m.get());
    }
    test::LocalBus bus;
};

TEST_F(DbusReplyReader, EveryKindInAnyOrderWithTextKeptAsItIs) {
    const auto reply = read([](sd_bus_message* m) {
        // The variadic arguments follow the signature: an entry count before each array's entries,
        // and a type string before each variant's value. Nothing checks their C++ types, so an "x"
        // needs a real 64-bit argument, hence the std::int64_t, while "b" takes an int.
        return sd_bus_message_append(
            m, "a{sa{sv}}", 3,
            // Neither keys nor fields in order: a reader that trusted the order would misplace them.
            "TC0P", 3, "value", "d", 48.5, "unit", "s", "celcius", "title", "s", "<b>CPU</b>\u200F Die \xF0\x9F\x94\xA5",
            "F0Ac", 3, "value", "x", std::int64_t{1200}, "maxvalue", "x", std::int64_t{-9'000'000'000}, "title", "s",
            "Left Side",
            "aa-bb-cc-dd-ee-ff", 4, "name", "s", "", "isCharging", "b", 1, "batteryLevel", "x", std::int64_t{71},
            "hot", "d", std::numeric_limits<double>::infinity());
    });
    // The value -9'000'000'000 lies below the 32-bit minimum of -2'147'483'648, so a reader that
    // narrowed integers would fail here. The empty name must arrive as an empty string and not be
    // dropped.
    const ReplyDictionary expected = {
        {"F0Ac", {{"maxvalue", -9'000'000'000LL}, {"title", "Left Side"}, {"value", 1200}}},
        {"TC0P", {{"title", "<b>CPU</b>\u200F Die \xF0\x9F\x94\xA5"}, {"unit", "celcius"}, {"value", 48.5}}},
        {"aa-bb-cc-dd-ee-ff",
         {{"batteryLevel", 71}, {"hot", std::numeric_limits<double>::infinity()}, {"isCharging", true}, {"name", ""}}},
    };
    // This has to be an ASSERT: the lines below dereference the optional.
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(*reply, expected);
    // The kinds are asked for separately, so the test does not depend on whether comparing two
    // values tells an integer from a double.
    EXPECT_TRUE(reply->at("F0Ac").at("value").isInteger()) << "kinds stay as sent";
    EXPECT_TRUE(reply->at("TC0P").at("value").isDouble());
    EXPECT_TRUE(reply->at("aa-bb-cc-dd-ee-ff").at("isCharging").isBoolean());
}

TEST_F(DbusReplyReader, EmptyPartsRepeatsAndNaN) {
    // An empty dictionary is a valid reply without entries, which callers can tell from nullopt,
    // the refusal.
    EXPECT_EQ(read([](sd_bus_message* m) { return sd_bus_message_append(m, "a{sa{sv}}", 0); }), ReplyDictionary{});
    EXPECT_EQ(read([](sd_bus_message* m) { return sd_bus_message_append(m, "a{sa{sv}}", 1, "F0Ac", 0); }),
              (ReplyDictionary{{"F0Ac", {}}}));
    // A key or a field that comes again keeps its last value, as assigning twice would.
    EXPECT_EQ(read([](sd_bus_message* m) {
                  // The first "k" gives {w: false}. The second gives v = 1 and then v = "two". The
                  // expected result has no w, so a repeated outer key replaces the whole inner
                  // dictionary and is not merged with it.
                  return sd_bus_message_append(m, "a{sa{sv}}", 2, "k", 1, "w", "b", 0, "k", 2, "v", "x", std::int64_t{1}, "v",
                                               "s", "two");
              }),
              (ReplyDictionary{{"k", {{"v", "two"}}}}));
    // NaN compares unequal to itself, so this reply cannot be checked against an expected
    // dictionary. The kind and std::isnan are checked instead.
    const auto nan = read([](sd_bus_message* m) {
        return sd_bus_message_append(m, "a{sa{sv}}", 1, "TC0P", 1, "value", "d", std::nan(""));
    });
    ASSERT_TRUE(nan.has_value());
    EXPECT_TRUE(nan->at("TC0P").at("value").isDouble() && std::isnan(nan->at("TC0P").at("value").real()));
}

TEST_F(DbusReplyReader, TenThousandEntries) {
    const auto reply = read([](sd_bus_message* m) {
        // The array is opened by hand because its entries come from a loop; a single append would
        // need all of them as arguments.
        int r = sd_bus_message_open_container(m, 'a', "{sa{sv}}");
        // The loop ends at the first negative result and leaves it in r for the return below. The
        // temporary key string lives until the append call ends, and the call copies its text into
        // the message.
        for (int i = 0; i < 10'000 && r >= 0; ++i)
            r = sd_bus_message_append(m, "{sa{sv}}", ("T" + std::to_string(i)).c_str(), 1, "value", "d", 40.0 + i);
        return r < 0 ? r : sd_bus_message_close_container(m);
    });
    ASSERT_TRUE(reply.has_value());
    ASSERT_EQ(reply->size(), 10'000u);
    // The last entry has i = 9999, so its value is 40.0 + 9999 = 10039.0.
    EXPECT_EQ(reply->at("T9999").at("value"), Value(10'039.0));
}

TEST_F(DbusReplyReader, EveryOtherShapeIsRefusedWhole) {
    struct Case {
        const char* name;
        Write write;
    };
    // A good entry first: a bad one later must not leave a part of the reply behind.
    const auto afterGoodEntry = [](const char* signature, std::function<int(sd_bus_message*)> value) {
        // Both parameters are captured by value, because the returned writer runs long after this
        // call has ended. The signature is a bare pointer, so it must point to something lasting,
        // such as the string literals used below.
        return [signature, value](sd_bus_message* m) {
            int r = sd_bus_message_open_container(m, 'a', "{sa{sv}}");
            if (r >= 0) r = sd_bus_message_append(m, "{sa{sv}}", "F0Ac", 1, "value", "x", std::int64_t{1200});
            // The second entry is built container by container because the type inside its variant
            // differs from case to case. From here on, r >= 0 guards each step, so the first error
            // is the one returned.
            if (r >= 0) r = sd_bus_message_open_container(m, 'e', "sa{sv}");
            if (r >= 0) r = sd_bus_message_append(m, "s", "TC0P");
            if (r >= 0) r = sd_bus_message_open_container(m, 'a', "{sv}");
            if (r >= 0) r = sd_bus_message_open_container(m, 'e', "sv");
            if (r >= 0) r = sd_bus_message_append(m, "s", "value");
            if (r >= 0) r = sd_bus_message_open_container(m, 'v', signature);
            if (r >= 0) r = value(m);
            // Five containers are open at this point, closed from the inside out: the variant, the
            // field's entry, the inner array, the key's entry and the outer array.
            for (int i = 0; i < 5 && r >= 0; ++i) r = sd_bus_message_close_container(m);
            return r;
        };
    };
    // The cases before "int32" have the wrong body type, or no body at all; "a string" merely
    // contains the text of the right signature. From "int32" on, the body's signature is a{sa{sv}}
    // as it should be, and the mismatch shows only once the variant in the second entry is
    // reached. The plain 5 for "n" and "y" is right, since variadic calls pass small integers as
    // int.
    const Case cases[] = {
        {"no body", [](sd_bus_message*) { return 0; }},
        {"a string", [](sd_bus_message* m) { return sd_bus_message_append(m, "s", "a{sa{sv}}"); }},
        {"a list of strings", [](sd_bus_message* m) { return sd_bus_message_append(m, "as", 2, "a", "b"); }},
        {"one level", [](sd_bus_message* m) { return sd_bus_message_append(m, "a{sv}", 1, "value", "x", std::int64_t{1}); }},
        {"strings, not variants",
         [](sd_bus_message* m) { return sd_bus_message_append(m, "a{sa{ss}}", 1, "TC0P", 1, "value", "48"); }},
        {"integer keys",
         [](sd_bus_message* m) { return sd_bus_message_append(m, "a{ia{sv}}", 1, 7, 1, "value", "x", std::int64_t{1}); }},
        {"int32", afterGoodEntry("i", [](sd_bus_message* m) { return sd_bus_message_append(m, "i", 5); })},
        {"uint32", afterGoodEntry("u", [](sd_bus_message* m) { return sd_bus_message_append(m, "u", 5u); })},
        {"uint64", afterGoodEntry("t", [](sd_bus_message* m) { return sd_bus_message_append(m, "t", std::uint64_t{5}); })},
        {"int16", afterGoodEntry("n", [](sd_bus_message* m) { return sd_bus_message_append(m, "n", 5); })},
        {"byte", afterGoodEntry("y", [](sd_bus_message* m) { return sd_bus_message_append(m, "y", 5); })},
        {"object path", afterGoodEntry("o", [](sd_bus_message* m) { return sd_bus_message_append(m, "o", "/a"); })},
        {"signature", afterGoodEntry("g", [](sd_bus_message* m) { return sd_bus_message_append(m, "g", "s"); })},
        {"bytes", afterGoodEntry("ay", [](sd_bus_message* m) { return sd_bus_message_append(m, "ay", 2, 1, 2); })},
        {"strings", afterGoodEntry("as", [](sd_bus_message* m) { return sd_bus_message_append(m, "as", 1, "48"); })},
        {"a struct", afterGoodEntry("(s)", [](sd_bus_message* m) { return sd_bus_message_append(m, "(s)", "48"); })},
        {"a variant in the variant",
         afterGoodEntry("v", [](sd_bus_message* m) { return sd_bus_message_append(m, "v", "d", 48.0); })},
        {"a dictionary", afterGoodEntry("a{sv}", [](sd_bus_message* m) {
             return sd_bus_message_append(m, "a{sv}", 1, "value", "d", 48.0);
         })},
    };
    // EXPECT lets the remaining cases run after a failure, and the name tells which one failed.
    for (const Case& c : cases) EXPECT_EQ(read(c.write), std::nullopt) << c.name;
}

TEST(DbusReplyReaderMessage, AnEmptyMessageObjectIsNoReply) {
    // A default-constructed reply wraps no sd-bus message, so there is nothing to read and the
    // reader must answer nullopt.
    sdbus::MethodReply none;
    EXPECT_EQ(readReplyDictionary(none), std::nullopt);
}

}  // namespace
}  // namespace orrery::platform
