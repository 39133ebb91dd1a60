// Fuzzes the reader of the reply dictionary with messages of any shape a peer owning the helper's
// name could send, built from the input with sd-bus's own append calls: mostly a{sa{sv}} whose
// variants hold any type, sometimes another signature. Besides the sanitizers, it checks both
// readers, sd-bus's and the one of the message's bytes, against the dictionary the input wrote: a
// reply of s, x, d and b variants reads back exactly (a repeated key or field keeping its last value,
// NaN bits and all), and any other reply is refused whole. Then the input's last bytes spoil some of
// the message's bytes, as no bus would pass them on: the bytes reader then refuses them, or reads
// only text that D-Bus can carry. Read into the dictionary of an earlier reply, every message
// reads as it does afresh.
#include <fuzzer/FuzzedDataProvider.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "common/utf8.h"
#include "platform/linux/system/dbus_reply.h"
#include "platform/linux/system/message_tap.h"
#include "tests/support/local_message.h"

using namespace orrery;
using platform::ReplyDictionary;

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

// A string as sd-bus takes one (well-formed UTF-8, no NUL, no noncharacter).
std::string text(FuzzedDataProvider& in, std::size_t most) { return utf8::forDbus(in.ConsumeRandomLengthString(most)); }

enum class Content { String, Int64, Double, Boolean, Int32, UInt32, UInt64, Int16, Byte, Path, Signature, Bytes, Strings, Struct, Variant, Dictionary, kMaxValue = Dictionary };

// Appends one variant; `value` is what the reader must give for it, absent when it must refuse it.
int appendVariant(sd_bus_message* m, FuzzedDataProvider& in, std::optional<Value>& value) {
    value.reset();
    switch (in.ConsumeEnum<Content>()) {
    case Content::String: {
        const std::string s = text(in, 48);
        value = Value(s);
        return sd_bus_message_append(m, "v", "s", s.c_str());
    }
    case Content::Int64: {
        const auto i = in.ConsumeIntegral<std::int64_t>();
        value = Value(static_cast<long long>(i));
        return sd_bus_message_append(m, "v", "x", i);
    }
    case Content::Double: {
        const auto d = std::bit_cast<double>(in.ConsumeIntegral<std::uint64_t>());
        value = Value(d);
        return sd_bus_message_append(m, "v", "d", d);
    }
    case Content::Boolean: {
        const bool b = in.ConsumeBool();
        value = Value(b);
        return sd_bus_message_append(m, "v", "b", static_cast<int>(b));
    }
    case Content::Int32: return sd_bus_message_append(m, "v", "i", in.ConsumeIntegral<std::int32_t>());
    case Content::UInt32: return sd_bus_message_append(m, "v", "u", in.ConsumeIntegral<std::uint32_t>());
    case Content::UInt64: return sd_bus_message_append(m, "v", "t", in.ConsumeIntegral<std::uint64_t>());
    case Content::Int16: return sd_bus_message_append(m, "v", "n", static_cast<int>(in.ConsumeIntegral<std::int16_t>()));
    case Content::Byte: return sd_bus_message_append(m, "v", "y", static_cast<int>(in.ConsumeIntegral<std::uint8_t>()));
    case Content::Path: return sd_bus_message_append(m, "v", "o", "/com/orrery");
    case Content::Signature: return sd_bus_message_append(m, "v", "g", "s");
    case Content::Bytes: return sd_bus_message_append(m, "v", "ay", 2, 1, 2);
    case Content::Strings: return sd_bus_message_append(m, "v", "as", 1, text(in, 16).c_str());
    case Content::Struct: return sd_bus_message_append(m, "v", "(s)", text(in, 16).c_str());
    case Content::Variant: return sd_bus_message_append(m, "v", "v", "x", std::int64_t{1});
    case Content::Dictionary: return sd_bus_message_append(m, "v", "a{sv}", 1, "value", "d", 1.0);
    }
    return -1;
}

// The two-level dictionary; `expected` absent when one of its variants must be refused.
int appendReply(sd_bus_message* m, FuzzedDataProvider& in, std::optional<ReplyDictionary>& expected) {
    expected.emplace();
    int r = sd_bus_message_open_container(m, 'a', "{sa{sv}}");
    const int entries = in.ConsumeIntegralInRange(0, 40);
    for (int e = 0; e < entries && r >= 0; ++e) {
        const std::string key = text(in, 24);
        r = sd_bus_message_open_container(m, 'e', "sa{sv}");
        if (r >= 0) r = sd_bus_message_append(m, "s", key.c_str());
        if (r >= 0) r = sd_bus_message_open_container(m, 'a', "{sv}");
        EntryMap entry;
        const int fields = in.ConsumeIntegralInRange(0, 12);
        for (int f = 0; f < fields && r >= 0; ++f) {
            const std::string field = text(in, 24);
            std::optional<Value> value;
            r = sd_bus_message_open_container(m, 'e', "sv");
            if (r >= 0) r = sd_bus_message_append(m, "s", field.c_str());
            if (r >= 0) r = appendVariant(m, in, value);
            if (r >= 0) r = sd_bus_message_close_container(m);
            if (!value) expected.reset();
            else entry.insert_or_assign(field, *value);
        }
        if (r >= 0) r = sd_bus_message_close_container(m);
        if (r >= 0) r = sd_bus_message_close_container(m);
        if (expected) expected->insert_or_assign(key, std::move(entry));
    }
    return r >= 0 ? sd_bus_message_close_container(m) : r;
}

enum class Shape { Reply, NoBody, String, Strings, OneLevel, StringValues, IntegerKeys, kMaxValue = IntegerKeys };

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static test::LocalBus bus;
    FuzzedDataProvider in(data, size);
    auto message = bus.message();
    sd_bus_message* m = message.get();
    // Mostly the reply's own shape, where the reader does its work.
    const Shape shape = in.ConsumeIntegralInRange(0, 7) != 0 ? Shape::Reply : in.ConsumeEnum<Shape>();
    std::optional<ReplyDictionary> expected;
    int r = 0;
    switch (shape) {
    case Shape::Reply: r = appendReply(m, in, expected); break;
    case Shape::NoBody: break;
    case Shape::String: r = sd_bus_message_append(m, "s", text(in, 32).c_str()); break;
    case Shape::Strings: r = sd_bus_message_append(m, "as", 1, text(in, 32).c_str()); break;
    case Shape::OneLevel: r = sd_bus_message_append(m, "a{sv}", 1, "value", "x", std::int64_t{1}); break;
    case Shape::StringValues: r = sd_bus_message_append(m, "a{sa{ss}}", 1, "TC0P", 1, "value", text(in, 16).c_str()); break;
    case Shape::IntegerKeys: r = sd_bus_message_append(m, "a{ia{sv}}", 1, 7, 1, "value", "x", std::int64_t{1}); break;
    }
    // Every append above takes what it is given; a failure is the harness's, not the reader's.
    check(r >= 0);
    bus.seal(m);
    static platform::MessageTap tap;
    const auto bytes = tap.bytes(m);
    check(bytes.has_value());
    const char* signature = sd_bus_message_get_signature(m, 1);
    for (const auto& read : {platform::readReplyDictionary(m), platform::readReplyDictionary(*bytes, signature)}) {
        if (!expected)
            check(!read.has_value());
        else
            check(read.has_value() && platform::sameDictionary(*read, *expected));
    }
    // Read into the dictionary of the input before (kept across inputs): the same dictionary, or
    // nothing left when refused.
    static ReplyDictionary earlier;
    const auto change = platform::readReplyDictionaryInto(*bytes, signature, earlier);
    check(change.has_value() == expected.has_value() &&
          platform::sameDictionary(earlier, expected.value_or(ReplyDictionary{})));
    // Spoiled bytes: each spoiling is a position past the fixed header and a byte to put there.
    std::string spoiled = *bytes;
    while (spoiled.size() > 16 && in.remaining_bytes() >= 3) {
        const auto at = in.ConsumeIntegralInRange<std::size_t>(16, spoiled.size() - 1);
        spoiled[at] = static_cast<char>(in.ConsumeIntegral<std::uint8_t>());
    }
    ReplyDictionary spoiledInto = expected.value_or(ReplyDictionary{});
    const bool readInto = platform::readReplyDictionaryInto(spoiled, signature, spoiledInto).has_value();
    const auto read = platform::readReplyDictionary(spoiled, signature);
    check(readInto == read.has_value() && platform::sameDictionary(spoiledInto, read.value_or(ReplyDictionary{})));
    if (read)
        for (const auto& [key, entry] : *read) {
            check(utf8::isValidForDbus(key));
            for (const auto& [field, value] : entry)
                check(utf8::isValidForDbus(field) && (!value.isString() || utf8::isValidForDbus(value.string())));
        }
    return 0;
}
