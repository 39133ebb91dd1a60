/*
 * Turns a reply dictionary into D-Bus message content and back. Writing goes through sdbus-c++ and
 * switches on each value's kind to choose the variant's type; reading uses sd-bus calls directly
 * and switches on the variant's signature to rebuild the same kind. The sdbus-c++ reader only
 * unwraps its message and hands it to the sd-bus one, which calls a helper per entry, which calls
 * another per value. Both directions walk the same nesting, so a change to the layout or the kinds
 * has to be made in both.
 */
#include "platform/linux/system/dbus_reply.h"

#include <sdbus-c++/sdbus-c++.h>
#include <systemd/sd-bus.h>

#include <cstring>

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

}  // namespace orrery::platform
