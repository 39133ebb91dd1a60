// The readers of the reply dictionary on messages built in memory: every kind of value, text kept
// byte for byte, keys in any order and repeated, and each shape other than a{sa{sv}} with s, x, d
// or b variants refused as a whole. Every case is read both through sd-bus and from the message's
// bytes, which must agree to the bit; the bytes reader has its own cases for what only bytes can
// hold (the other byte order, broken text, padding and lengths). (The writer and the reader
// together, over a real bus, are in dbus_listener_test and the client's tests.)
#include "platform/linux/system/dbus_reply.h"

#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/system/dbus_wire.h"
#include "tests/support/local_message.h"

namespace orrery::platform {
namespace {

using Write = std::function<int(sd_bus_message*)>;

// Kind and bits: a NaN read back is the same NaN.
bool sameBits(const std::optional<ReplyDictionary>& a, const std::optional<ReplyDictionary>& b) {
    return a.has_value() == b.has_value() && (!a || sameDictionary(*a, *b));
}

class DbusReplyReader : public ::testing::Test {
protected:
    // What sd-bus's reader makes of the message `write` builds, once the bytes reader has been
    // checked to make the same of it, both afresh and into the dictionary the test read before
    // (which it leaves empty when it refuses the message).
    std::optional<ReplyDictionary> read(const Write& write) {
        auto m = build(write);
        auto bySdBus = readReplyDictionary(m.get());
        const auto bytes = tap.bytes(m.get());
        EXPECT_TRUE(bytes.has_value());
        if (bytes) {
            const char* signature = sd_bus_message_get_signature(m.get(), 1);
            const auto fromBytes = readReplyDictionary(*bytes, signature);
            EXPECT_TRUE(sameBits(fromBytes, bySdBus)) << "the bytes reader and sd-bus's disagree";
            const auto change = readReplyDictionaryInto(*bytes, signature, earlier);
            EXPECT_EQ(change.has_value(), bySdBus.has_value());
            EXPECT_TRUE(sameBits(earlier, bySdBus.value_or(ReplyDictionary{})))
                << "read into the earlier dictionary, the reply reads otherwise";
        }
        return bySdBus;
    }
    test::MessagePtr build(const Write& write) {
        auto m = bus.message();
        if (write(m.get()) < 0) throw std::runtime_error("the test's message cannot be built");
        bus.seal(m.get());
        return m;
    }
    std::string bytesOf(const Write& write) { return tap.bytes(build(write).get()).value(); }

    test::LocalBus bus;
    MessageTap tap;
    // The last dictionary read into, across the reads of one test.
    ReplyDictionary earlier = {{"F0Ac", {{"value", 1.0}, {"zz", "gone"}}}, {"TC0P", {{"value", 40.0}}}, {"ZZ", {}}};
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
    sdbus::MethodReply none;
    EXPECT_EQ(readReplyDictionary(none), std::nullopt);
    ReplyReader reader;
    EXPECT_EQ(reader.read(none), std::nullopt);
}

// One entry with one field of each kind, whose values are easy to find in the bytes.
int appendOneOfEach(sd_bus_message* m) {
    return sd_bus_message_append(m, "a{sa{sv}}", 1, "TC0P", 4, "b", "b", 1, "d", "d", 48.5, "s", "s", "abc", "x", "x",
                                 std::int64_t{-2});
}

// Where appendOneOfEach's numbers are in the body: the entries' array length (then padding to 8), the
// key's length (its text, NUL), the fields' array length (padding), then each field at an 8-byte
// boundary: its name's length, name, NUL, the variant's signature, padding, the value.
constexpr std::size_t kEntriesLength = 0, kKeyLength = 8, kFieldsLength = 20;
constexpr std::size_t kFieldNames[] = {24, 40, 64, 88};      // b, d, s, x
constexpr std::size_t kBooleanSignature = 30, kBooleanValue = 36, kDoubleValue = 56, kTextLength = 76,
                      kIntegerValue = 104;

// The message with every number of the header and the body in the other byte order, as a machine
// of that order sends it.
std::string otherByteOrder(std::string bytes) {
    const auto swap32 = [&bytes](std::size_t at) {
        std::uint32_t v = 0;
        std::memcpy(&v, bytes.data() + at, 4);
        v = __builtin_bswap32(v);
        std::memcpy(bytes.data() + at, &v, 4);
    };
    const auto swap64 = [&bytes](std::size_t at) {
        std::uint64_t v = 0;
        std::memcpy(&v, bytes.data() + at, 8);
        v = __builtin_bswap64(v);
        std::memcpy(bytes.data() + at, &v, 8);
    };
    const std::size_t body = wire::bodyOffset(bytes);
    for (std::size_t at : {kEntriesLength, kKeyLength, kFieldsLength, kBooleanValue, kTextLength}) swap32(body + at);
    for (std::size_t at : kFieldNames) swap32(body + at);
    swap64(body + kDoubleValue);
    swap64(body + kIntegerValue);
    // The fixed header last (the header fields hold no number the reader reads).
    bytes[0] = bytes[0] == 'l' ? 'B' : 'l';
    for (std::size_t at : {4, 8, 12}) swap32(at);
    return bytes;
}

TEST_F(DbusReplyReader, BytesInEitherByteOrder) {
    const std::string native = bytesOf(appendOneOfEach);
    const ReplyDictionary expected = {{"TC0P", {{"b", true}, {"d", 48.5}, {"s", "abc"}, {"x", -2}}}};
    EXPECT_EQ(readReplyDictionary(native, kReplySignature), expected);
    EXPECT_EQ(readReplyDictionary(otherByteOrder(native), kReplySignature), expected);
    EXPECT_EQ(readReplyDictionary(native, "a{sa{sv}}s"), expected) << "what follows the dictionary is not read";
    EXPECT_EQ(readReplyDictionary(native, "a{sv}"), std::nullopt);
}

// Bytes that no bus passes on, each refused whole rather than read in part.
TEST_F(DbusReplyReader, BrokenBytesAreRefusedWhole) {
    const std::string good = bytesOf(appendOneOfEach);
    ASSERT_TRUE(readReplyDictionary(good, kReplySignature).has_value());
    const std::size_t body = wire::bodyOffset(good);
    const std::size_t text = body + kTextLength + 4;
    ASSERT_EQ(good.substr(text, 4), std::string("abc\0", 4)) << "the layout the cases spoil";
    struct Case {
        const char* name;
        std::function<void(std::string&)> spoil;
    };
    const auto put32 = [](std::string& b, std::size_t at, std::uint32_t v) { std::memcpy(b.data() + at, &v, 4); };
    const Case cases[] = {
        {"a byte that is not UTF-8", [&](std::string& b) { b[text + 1] = '\xFF'; }},
        {"a noncharacter", [&](std::string& b) { b.replace(text, 3, "\xEF\xBF\xBE"); }},
        {"a NUL inside a string", [&](std::string& b) { b[text + 1] = '\0'; }},
        {"a string without its NUL", [&](std::string& b) { b[text + 3] = 'd'; }},
        {"padding that is not zero", [&](std::string& b) { b[body + kEntriesLength + 4] = '\1'; }},
        {"the entries' array past the body", [&](std::string& b) { put32(b, body + kEntriesLength, 1000); }},
        {"an array longer than D-Bus allows", [&](std::string& b) { put32(b, body + kEntriesLength, (64u << 20) + 8); }},
        {"the fields' array past the entries'", [&](std::string& b) { put32(b, body + kFieldsLength, 100); }},
        {"a key past the entries' array", [&](std::string& b) { put32(b, body + kEntriesLength, 8); }},
        {"an unknown byte order", [&](std::string& b) { b[0] = 'x'; }},
        {"a body size past the bytes", [&](std::string& b) { put32(b, 4, static_cast<std::uint32_t>(b.size())); }},
        {"a variant of another type", [&](std::string& b) { b[body + kBooleanSignature + 1] = 'u'; }},
        {"a variant's signature of two types", [&](std::string& b) { b[body + kBooleanSignature] = '\2'; }},
    };
    for (const Case& c : cases) {
        std::string bytes = good;
        c.spoil(bytes);
        EXPECT_EQ(readReplyDictionary(bytes, kReplySignature), std::nullopt) << c.name;
        // Also where the good reply's text is already held, and taken as checked.
        ReplyDictionary into = readReplyDictionary(good, kReplySignature).value();
        EXPECT_EQ(readReplyDictionaryInto(bytes, kReplySignature, into), std::nullopt) << c.name << ", read in place";
    }
    // Cut short anywhere, including inside the fixed header.
    for (std::size_t size = 0; size < good.size(); ++size)
        EXPECT_EQ(readReplyDictionary(std::string_view(good).substr(0, size), kReplySignature), std::nullopt) << size;
}

// Entries as a writer sends them, in the order given (repeats too).
using Fields = std::vector<std::pair<std::string, Value>>;
using Entries = std::vector<std::pair<std::string, Fields>>;

Write writeEntries(Entries entries) {
    return [entries = std::move(entries)](sd_bus_message* m) {
        int r = sd_bus_message_open_container(m, 'a', "{sa{sv}}");
        for (const auto& [key, fields] : entries) {
            if (r >= 0) r = sd_bus_message_open_container(m, 'e', "sa{sv}");
            if (r >= 0) r = sd_bus_message_append(m, "s", key.c_str());
            if (r >= 0) r = sd_bus_message_open_container(m, 'a', "{sv}");
            for (const auto& [field, value] : fields) {
                if (r < 0) break;
                switch (value.kind()) {
                case Value::Kind::String: r = sd_bus_message_append(m, "{sv}", field.c_str(), "s", value.string().c_str()); break;
                case Value::Kind::Integer: r = sd_bus_message_append(m, "{sv}", field.c_str(), "x", value.integer()); break;
                case Value::Kind::Double: r = sd_bus_message_append(m, "{sv}", field.c_str(), "d", value.real()); break;
                case Value::Kind::Boolean:
                    r = sd_bus_message_append(m, "{sv}", field.c_str(), "b", static_cast<int>(value.boolean()));
                    break;
                }
            }
            if (r >= 0) r = sd_bus_message_close_container(m);
            if (r >= 0) r = sd_bus_message_close_container(m);
        }
        return r < 0 ? r : sd_bus_message_close_container(m);
    };
}

// Read into the dictionary of the reply before: what changed, and that what came again kept its
// storage (the reason to read in place).
TEST_F(DbusReplyReader, IntoTheEarlierReplyWhatChangedIsSaid) {
    const std::string longTitle = "Left Side, a title too long to be kept inside the string";
    const double nan = std::nan("");
    const Fields fan = {{"on", true}, {"title", longTitle}, {"value", 1200}};
    const Fields die = {{"title", "CPU"}, {"value", nan}};
    const std::string before = bytesOf(writeEntries({{"F0Ac", fan}, {"TC0P", die}}));
    struct Case {
        const char* name;
        Entries entries;
        ReplyChange change;
    };
    const Case cases[] = {
        {"the same entries (NaN too)", {{"F0Ac", fan}, {"TC0P", die}}, ReplyChange::None},
        {"new figures of the same kinds",
         {{"F0Ac", {{"on", false}, {"title", longTitle}, {"value", 1300}}}, {"TC0P", {{"title", "CPU"}, {"value", 41.5}}}},
         ReplyChange::Values},
        {"a figure of another kind", {{"F0Ac", {{"on", true}, {"title", longTitle}, {"value", 1200.0}}}, {"TC0P", die}},
         ReplyChange::Shape},
        {"a new title", {{"F0Ac", {{"on", true}, {"title", "Right Side"}, {"value", 1200}}}, {"TC0P", die}},
         ReplyChange::Shape},
        {"a field fewer", {{"F0Ac", {{"title", longTitle}, {"value", 1200}}}, {"TC0P", die}}, ReplyChange::Shape},
        {"a field more, last", {{"F0Ac", fan}, {"TC0P", {{"title", "CPU"}, {"value", nan}, {"zone", 1}}}},
         ReplyChange::Shape},
        {"an entry more, between the two", {{"F0Ac", fan}, {"F1Ac", {}}, {"TC0P", die}}, ReplyChange::Shape},
        {"the last entry gone", {{"F0Ac", fan}}, ReplyChange::Shape},
        {"the first entry gone", {{"TC0P", die}}, ReplyChange::Shape},
        // Read afresh (no writer from a map sends them so), and counted as changed.
        {"the same entries out of order", {{"TC0P", die}, {"F0Ac", fan}}, ReplyChange::Shape},
        {"a new figure, then a key repeated",
         {{"F0Ac", {{"on", true}, {"title", longTitle}, {"value", 1300}}}, {"TC0P", die}, {"TC0P", die}},
         ReplyChange::Shape},
        {"fields repeated", {{"F0Ac", {{"on", true}, {"on", true}, {"title", longTitle}, {"value", 1200}}}, {"TC0P", die}},
         ReplyChange::Shape},
    };
    for (const Case& c : cases) {
        ReplyDictionary into = readReplyDictionary(before, kReplySignature).value();
        const std::string* title = &into.at("F0Ac").at("title").string();
        const std::string bytes = bytesOf(writeEntries(c.entries));
        EXPECT_EQ(readReplyDictionaryInto(bytes, kReplySignature, into), c.change) << c.name;
        EXPECT_TRUE(sameBits(into, readReplyDictionary(bytes, kReplySignature))) << c.name;
        if (c.change != ReplyChange::Shape) {
            EXPECT_EQ(&into.at("F0Ac").at("title").string(), title) << c.name << ": a title that came again is not copied";
        }
    }
    ReplyDictionary into = readReplyDictionary(before, kReplySignature).value();
    EXPECT_EQ(readReplyDictionaryInto(before.substr(0, before.size() - 1), kReplySignature, into), std::nullopt);
    EXPECT_TRUE(into.empty()) << "nothing is left of a refused read";
}

}  // namespace
}  // namespace orrery::platform
