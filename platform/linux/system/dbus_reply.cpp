#include "platform/linux/system/dbus_reply.h"

#include <sdbus-c++/sdbus-c++.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "common/utf8.h"
#include "platform/linux/system/dbus_wire.h"

namespace orrery::platform {

// Each open call is matched by its close in reverse order, and openContainer takes the element
// type without the leading "a". For {"A": {"n": 5}} the calls nest as array, entry "A", array,
// entry "n", variant "x" holding 5. An empty dictionary still writes a valid empty array.
void appendReplyDictionary(sdbus::Message& message, const ReplyDictionary& dictionary) {
    message.openContainer("{sa{sv}}");
    for (const auto& [key, entry] : dictionary) {
        message.openDictEntry("sa{sv}");
        message << key;
        message.openContainer("{sv}");
        for (const auto& [field, value] : entry) {
            message.openDictEntry("sv");
            message << field;
            switch (value.kind()) {
            case Value::Kind::String:
                message.openVariant("s");
                message << value.string();
                break;
            case Value::Kind::Integer:
                message.openVariant("x");
                // The cast selects the int64_t overload, which writes type x as the variant has
                // just declared.
                message << static_cast<int64_t>(value.integer());
                break;
            case Value::Kind::Double:
                message.openVariant("d");
                message << value.real();
                break;
            case Value::Kind::Boolean:
                message.openVariant("b");
                message << value.boolean();
                break;
            }
            message.closeVariant();
            message.closeDictEntry();
        }
        message.closeContainer();
        message.closeDictEntry();
    }
    message.closeContainer();
}

namespace {

// sdbus-c++ keeps the sd-bus message in a protected member; a pointer to that member, formed in a
// class derived for that alone (and never made), reads it from any message.
struct MessageAccess : sdbus::Message {
    // Naming msg_ through the derived class satisfies the protected access check, yet the
    // resulting pointer has the base class's type, so it applies to a plain sdbus::Message.
    static constexpr auto member() -> void* sdbus::Message::* { return &MessageAccess::msg_; }
};

}  // namespace

sd_bus_message* rawMessage(const sdbus::Message& message) {
    return static_cast<sd_bus_message*>(message.*MessageAccess::member());
}

namespace {

// One variant of kind s, x, d or b, the message positioned at it; absent for any other content.
std::optional<Value> readValue(sd_bus_message* m) {
    char type = 0;
    const char* contents = nullptr;
    // For a variant, contents is the signature of what it holds. Exactly one character is
    // accepted: "x" passes, while "as" is refused here before anything is entered.
    if (sd_bus_message_peek_type(m, &type, &contents) <= 0 || type != SD_BUS_TYPE_VARIANT || contents == nullptr ||
        contents[0] == '\0' || contents[1] != '\0')
        return std::nullopt;
    if (sd_bus_message_enter_container(m, SD_BUS_TYPE_VARIANT, contents) <= 0) return std::nullopt;
    std::optional<Value> value;
    switch (contents[0]) {
    case SD_BUS_TYPE_STRING: {
        const char* s = nullptr;
        // s points into the message's own memory, so the text is copied to outlive it.
        if (sd_bus_message_read_basic(m, SD_BUS_TYPE_STRING, &s) > 0) value.emplace(std::string(s));
        break;
    }
    case SD_BUS_TYPE_INT64: {
        int64_t i = 0;
        if (sd_bus_message_read_basic(m, SD_BUS_TYPE_INT64, &i) > 0) value.emplace(static_cast<long long>(i));
        break;
    }
    case SD_BUS_TYPE_DOUBLE: {
        double d = 0;
        if (sd_bus_message_read_basic(m, SD_BUS_TYPE_DOUBLE, &d) > 0) value.emplace(d);
        break;
    }
    case SD_BUS_TYPE_BOOLEAN: {
        // sd-bus stores a boolean through an int pointer; a bool here would be overrun.
        int b = 0;
        if (sd_bus_message_read_basic(m, SD_BUS_TYPE_BOOLEAN, &b) > 0) value.emplace(b != 0);
        break;
    }
    default:
        return std::nullopt;
    }
    if (!value || sd_bus_message_exit_container(m) < 0) return std::nullopt;
    return value;
}

// The a{sv} of one entry, the message positioned at it.
bool readEntry(sd_bus_message* m, EntryMap& entry) {
    if (sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sv}") <= 0) return false;
    for (;;) {
        // A positive result means an entry was entered, 0 the end of the array, and a negative one
        // an error or another type. An empty array thus ends the loop at once and counts as
        // success.
        const int r = sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "sv");
        if (r < 0) return false;
        if (r == 0) break;
        const char* field = nullptr;
        if (sd_bus_message_read_basic(m, SD_BUS_TYPE_STRING, &field) <= 0) return false;
        auto value = readValue(m);
        if (!value || sd_bus_message_exit_container(m) < 0) return false;
        // A writer from a map sends the fields in order, so the end is the right place for each;
        // a repeated field keeps the last value, as a second assignment would.
        entry.insert_or_assign(entry.end(), std::string(field), std::move(*value));
    }
    return sd_bus_message_exit_container(m) >= 0;
}

}  // namespace

// Any failure discards the whole result, never returning a partial dictionary. The read position
// is not restored then, so the message may be left inside an open container.
std::optional<ReplyDictionary> readReplyDictionary(sd_bus_message* m) {
    char type = 0;
    const char* contents = nullptr;
    if (m == nullptr || sd_bus_message_peek_type(m, &type, &contents) <= 0 || type != SD_BUS_TYPE_ARRAY ||
        contents == nullptr || std::strcmp(contents, "{sa{sv}}") != 0)
        return std::nullopt;
    if (sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sa{sv}}") <= 0) return std::nullopt;
    ReplyDictionary dictionary;
    for (;;) {
        const int r = sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "sa{sv}");
        if (r < 0) return std::nullopt;
        if (r == 0) break;
        const char* key = nullptr;
        if (sd_bus_message_read_basic(m, SD_BUS_TYPE_STRING, &key) <= 0) return std::nullopt;
        EntryMap entry;
        if (!readEntry(m, entry) || sd_bus_message_exit_container(m) < 0) return std::nullopt;
        dictionary.insert_or_assign(dictionary.end(), std::string(key), std::move(entry));
    }
    if (sd_bus_message_exit_container(m) < 0) return std::nullopt;
    return dictionary;
}

std::optional<ReplyDictionary> readReplyDictionary(sdbus::Message& message) {
    if (!message.isValid()) return std::nullopt;
    return readReplyDictionary(rawMessage(message));
}

namespace {

// Reads values one after the other from a message's bytes, each at its alignment: every read checks
// that the value lies within the bytes and that the padding before it is zero, as D-Bus requires.
// Its reads are inlined whatever the build optimises for: they are the whole of a reply's reading.
class WireCursor {
public:
    WireCursor(std::string_view bytes, std::size_t at, bool swap) : bytes_(bytes), at_(at), swap_(swap) {}

    [[nodiscard]] std::size_t at() const { return at_; }
    [[nodiscard]] std::size_t size() const { return bytes_.size(); }

    [[gnu::always_inline]] bool align(std::size_t to) {
        const std::size_t next = wire::align(at_, to);
        if (next > bytes_.size()) return false;
        for (; at_ < next; ++at_)
            if (bytes_[at_] != '\0') return false;
        return true;
    }
    [[gnu::always_inline]] bool u32(std::uint32_t& value) {
        if (!align(4) || bytes_.size() - at_ < 4) return false;
        value = wire::u32(bytes_.data() + at_, swap_);
        at_ += 4;
        return true;
    }
    [[gnu::always_inline]] bool u64(std::uint64_t& value) {
        if (!align(8) || bytes_.size() - at_ < 8) return false;
        value = wire::u64(bytes_.data() + at_, swap_);
        at_ += 8;
        return true;
    }
    // A string: its length, its bytes (text as D-Bus carries it), a NUL.
    [[gnu::always_inline]] bool string(std::string_view& text) { return unchecked(text) && utf8::isValidForDbus(text); }
    // The same without looking at the text, for a caller that checks it itself (text equal to text
    // already checked needs no check).
    [[gnu::always_inline]] bool unchecked(std::string_view& text) {
        std::uint32_t length = 0;
        if (!u32(length) || bytes_.size() - at_ <= length || bytes_[at_ + length] != '\0') return false;
        text = std::string_view(bytes_.data() + at_, length);
        at_ += std::size_t{length} + 1;
        return true;
    }
    // A signature: its length in one byte, its characters, a NUL.
    [[gnu::always_inline]] bool signature(std::string_view& text) {
        if (at_ >= bytes_.size()) return false;
        const std::size_t length = static_cast<unsigned char>(bytes_[at_]);
        if (bytes_.size() - at_ - 1 <= length || bytes_[at_ + 1 + length] != '\0') return false;
        text = std::string_view(bytes_.data() + at_ + 1, length);
        at_ += length + 2;
        return true;
    }
    // An array's length and the padding after it: where its elements end, which must not be past
    // `limit` (the end of the container it is in).
    [[gnu::always_inline]] bool array(std::size_t elementAlignment, std::size_t limit, std::size_t& end) {
        std::uint32_t length = 0;
        if (!u32(length) || length > wire::kMaxArrayBytes || !align(elementAlignment) || at_ > limit ||
            limit - at_ < length)
            return false;
        end = at_ + length;
        return true;
    }

private:
    std::string_view bytes_;
    std::size_t at_;
    bool swap_;
};

// One variant of kind s, x, d or b; absent for any other.
std::optional<Value> readWireValue(WireCursor& in) {
    std::string_view type;
    if (!in.signature(type) || type.size() != 1) return std::nullopt;
    switch (type[0]) {
    case SD_BUS_TYPE_STRING: {
        std::string_view text;
        if (!in.string(text)) return std::nullopt;
        return Value(std::string(text));
    }
    case SD_BUS_TYPE_INT64: {
        std::uint64_t bits = 0;
        if (!in.u64(bits)) return std::nullopt;
        return Value(static_cast<long long>(std::bit_cast<std::int64_t>(bits)));
    }
    case SD_BUS_TYPE_DOUBLE: {
        std::uint64_t bits = 0;
        if (!in.u64(bits)) return std::nullopt;
        return Value(std::bit_cast<double>(bits));
    }
    case SD_BUS_TYPE_BOOLEAN: {
        std::uint32_t b = 0;
        if (!in.u32(b)) return std::nullopt;
        return Value(b != 0);
    }
    default:
        return std::nullopt;
    }
}

// Kind and bits: a NaN that comes again is no change.
bool sameValue(const Value& a, const Value& b) {
    if (a.kind() != b.kind()) return false;
    if (a.isDouble()) return std::bit_cast<std::uint64_t>(a.real()) == std::bit_cast<std::uint64_t>(b.real());
    return a == b;
}

// Where a read into an earlier dictionary stands: how much has changed so far, and whether the
// message keeps keys and fields in strictly rising order, which the read in step needs.
struct StepRead {
    ReplyChange change = ReplyChange::None;
    bool inOrder = true;
    void mark(ReplyChange c) { change = std::max(change, c); }
};

// The value at the cursor into `value`, which holds the field's earlier value: a string that
// comes again is compared where it lies, neither copied nor checked again; a value that comes again
// (a number by its bits: a NaN too) is left as it is.
bool readWireValueInto(WireCursor& in, Value& value, StepRead& step) {
    if (value.isString()) {
        WireCursor at = in;
        std::string_view type, text;
        if (at.signature(type) && type.size() == 1 && type[0] == SD_BUS_TYPE_STRING && at.unchecked(text) &&
            text == value.string()) {
            in = at;
            return true;
        }
    }
    auto read = readWireValue(in);
    if (!read) return false;
    if (sameValue(*read, value)) return true;
    // A number or boolean of the same kind is a new figure; anything else changes what the entry
    // says about itself.
    step.mark(read->kind() == value.kind() && !read->isString() ? ReplyChange::Values : ReplyChange::Shape);
    value = std::move(*read);
    return true;
}

// Where a key (or field) read from the message stands against the map read into: at an element
// that comes again, a new one, or out of order (the read in step stops there); refused when new
// and not text D-Bus carries.
enum class Step { Again, New, OutOfOrder, Refused };

// Moves `it` to where `name` belongs, erasing the elements before it that the message left out.
// The elements before `it` are at most `previous`, and it->first is past it: a name that matches
// it->first, or lies past it, is in order; only a new one before it needs the check.
template <typename Map>
Step stepTo(Map& map, typename Map::iterator& it, std::string_view name, std::string_view& previous, bool& first,
            StepRead& step) {
    int order = 1;
    while (it != map.end() && (order = std::string_view(it->first).compare(name)) < 0) {
        it = map.erase(it);
        step.mark(ReplyChange::Shape);
    }
    const bool again = it != map.end() && order == 0;
    if (!again && !utf8::isValidForDbus(name)) return Step::Refused;
    if (!again && !first && name <= previous) return Step::OutOfOrder;
    first = false;
    previous = name;
    return again ? Step::Again : Step::New;
}

// The elements after `it`, which the message did not repeat.
template <typename Map>
void eraseRest(Map& map, typename Map::iterator it, StepRead& step) {
    if (it == map.end()) return;
    map.erase(it, map.end());
    step.mark(ReplyChange::Shape);
}

// One entry's fields, up to `fieldsEnd`, into `entry` (empty for a new one), in step with it.
bool readFieldsInto(WireCursor& in, std::size_t fieldsEnd, EntryMap& entry, StepRead& step) {
    auto it = entry.begin();
    std::string_view previous;
    bool first = true;
    while (in.at() < fieldsEnd) {
        std::string_view field;
        if (!in.align(8) || !in.unchecked(field)) return false;
        switch (stepTo(entry, it, field, previous, first, step)) {
        case Step::Refused: return false;
        case Step::OutOfOrder: step.inOrder = false; return true;
        case Step::Again:
            if (!readWireValueInto(in, it->second, step)) return false;
            ++it;
            break;
        case Step::New: {
            auto value = readWireValue(in);
            if (!value) return false;
            entry.emplace_hint(it, std::string(field), std::move(*value));
            step.mark(ReplyChange::Shape);
            break;
        }
        }
        if (in.at() > fieldsEnd) return false;
    }
    eraseRest(entry, it, step);
    return in.at() == fieldsEnd;
}

// The entries up to `entriesEnd` into `into`, in step with it; stops early, with inOrder false,
// at the first key or field not past the one before it.
bool readEntriesInto(WireCursor& in, std::size_t entriesEnd, ReplyDictionary& into, StepRead& step) {
    auto it = into.begin();
    std::string_view previous;
    bool first = true;
    while (in.at() < entriesEnd) {
        std::string_view key;
        std::size_t fieldsEnd = 0;
        if (!in.align(8) || !in.unchecked(key) || !in.array(8, entriesEnd, fieldsEnd)) return false;
        switch (stepTo(into, it, key, previous, first, step)) {
        case Step::Refused: return false;
        case Step::OutOfOrder: step.inOrder = false; return true;
        case Step::Again: break;
        case Step::New:
            it = into.emplace_hint(it, std::string(key), EntryMap{});
            step.mark(ReplyChange::Shape);
            break;
        }
        if (!readFieldsInto(in, fieldsEnd, it->second, step)) return false;
        if (!step.inOrder) return true;
        ++it;
    }
    eraseRest(into, it, step);
    return in.at() == entriesEnd;
}

// The entries in any order, a repeated key or field keeping its last value.
std::optional<ReplyDictionary> readEntries(WireCursor& in, std::size_t entriesEnd) {
    ReplyDictionary dictionary;
    while (in.at() < entriesEnd) {
        std::string_view key;
        std::size_t fieldsEnd = 0;
        if (!in.align(8) || !in.string(key) || !in.array(8, entriesEnd, fieldsEnd)) return std::nullopt;
        EntryMap entry;
        while (in.at() < fieldsEnd) {
            std::string_view field;
            if (!in.align(8) || !in.string(field)) return std::nullopt;
            auto value = readWireValue(in);
            if (!value || in.at() > fieldsEnd) return std::nullopt;
            entry.insert_or_assign(entry.end(), std::string(field), std::move(*value));
        }
        if (in.at() != fieldsEnd) return std::nullopt;
        dictionary.insert_or_assign(dictionary.end(), std::string(key), std::move(entry));
    }
    if (in.at() != entriesEnd) return std::nullopt;
    return dictionary;
}

}  // namespace

bool sameDictionary(const ReplyDictionary& a, const ReplyDictionary& b) {
    if (a.size() != b.size()) return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
        if (i->first != j->first || i->second.size() != j->second.size()) return false;
        for (auto f = i->second.begin(), g = j->second.begin(); f != i->second.end(); ++f, ++g)
            if (f->first != g->first || !sameValue(f->second, g->second)) return false;
    }
    return true;
}

std::optional<ReplyChange> readReplyDictionaryInto(std::string_view message, std::string_view signature,
                                                   ReplyDictionary& into) {
    const auto refused = [&into]() -> std::optional<ReplyChange> {
        into.clear();
        return std::nullopt;
    };
    if (message.size() < wire::kFixedHeader || (message[0] != wire::kLittleEndian && message[0] != wire::kBigEndian) ||
        !signature.starts_with(kReplySignature))
        return refused();
    const std::size_t body = wire::bodyOffset(message);
    if (body > message.size() || message.size() - body < wire::bodySize(message)) return refused();
    WireCursor in(message.substr(0, body + wire::bodySize(message)), body, wire::swapped(message[0]));
    // a{sa{sv}}: the dictionary entries ({...}) and the entries' own arrays align to 8.
    std::size_t entriesEnd = 0;
    if (!in.array(8, in.size(), entriesEnd)) return refused();
    const WireCursor entriesStart = in;
    StepRead step;
    if (!readEntriesInto(in, entriesEnd, into, step)) return refused();
    if (step.inOrder) return step.change;
    // Keys or fields out of order or repeated (no writer from a map sends them so): read afresh,
    // and counted as changed (the read in step has already changed `into` in part).
    in = entriesStart;
    auto fresh = readEntries(in, entriesEnd);
    if (!fresh) return refused();
    into = std::move(*fresh);
    return ReplyChange::Shape;
}

std::optional<ReplyDictionary> readReplyDictionary(std::string_view message, std::string_view signature) {
    ReplyDictionary dictionary;
    if (!readReplyDictionaryInto(message, signature, dictionary)) return std::nullopt;
    return dictionary;
}

std::optional<ReplyDictionary> ReplyReader::read(sdbus::Message& message) {
    if (!message.isValid()) return std::nullopt;
    return read(rawMessage(message));
}

std::optional<ReplyDictionary> ReplyReader::read(sd_bus_message* raw) {
    ReplyDictionary dictionary;
    if (!readInto(raw, dictionary)) return std::nullopt;
    return dictionary;
}

std::optional<ReplyChange> ReplyReader::readInto(sd_bus_message* raw, ReplyDictionary& into) {
    if (raw == nullptr) {
        into.clear();
        return std::nullopt;
    }
    if (const char* signature = sd_bus_message_get_signature(raw, 1); signature != nullptr)
        if (auto bytes = tap_.view(raw))
            if (auto change = readReplyDictionaryInto(*bytes, signature, into)) return change;
    auto read = readReplyDictionary(raw);
    if (!read) {
        into.clear();
        return std::nullopt;
    }
    const ReplyChange change = sameDictionary(*read, into) ? ReplyChange::None : ReplyChange::Shape;
    into = std::move(*read);
    return change;
}

}  // namespace orrery::platform
