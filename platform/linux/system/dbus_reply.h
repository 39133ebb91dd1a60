// The reply dictionary on the wire: a{sa{sv}}, with integers as x, doubles as d, booleans as b and
// strings as s, so no value changes kind between the helper and its clients.
#pragma once

#include <optional>
#include <string_view>

#include "platform/ipc.h"
#include "platform/linux/system/message_tap.h"

namespace sdbus {
class Message;
}
struct sd_bus_message;

namespace orrery::platform {

// The sd-bus message behind an sdbus-c++ one (no reference taken: it lives as long as `message`),
// for reading or sending it with sd-bus's own calls; null for an empty message.
sd_bus_message* rawMessage(const sdbus::Message& message);

inline constexpr const char* kReplySignature = "a{sa{sv}}";

void appendReplyDictionary(sdbus::Message& message, const ReplyDictionary& dictionary);

// Reads a reply written by appendReplyDictionary, from the message's read position on. Absent when
// the message has another signature or a variant of another type. A key or field that comes twice
// keeps its last value. Strings are as sd-bus reads them: well-formed UTF-8 without NUL.
std::optional<ReplyDictionary> readReplyDictionary(sdbus::Message& message);
// The same on the sd-bus message itself (what the overload above reads through).
std::optional<ReplyDictionary> readReplyDictionary(sd_bus_message* message);
// The same from the bytes of a whole message as a dbus1 connection carries it (either byte order),
// `signature` the signature of its body, read from the start of the body. It gives the same
// dictionary for every message the readers above read and refuses every message they refuse; it
// also refuses bytes no bus passes on (padding that is not zero, an array longer than D-Bus allows,
// a value past the end of its container). Not checking the signature at every step, as sd-bus's
// reader does, it reads the helper's replies in about half the time (most of the rest is the maps).
std::optional<ReplyDictionary> readReplyDictionary(std::string_view message, std::string_view signature);

// Whether two dictionaries hold the same keys, fields, kinds and values, a double compared by its
// bits: a NaN that comes again is the same (to operator== it differs even from itself).
bool sameDictionary(const ReplyDictionary& a, const ReplyDictionary& b);

// How a reply read into the dictionary of an earlier one differs from it: not at all; only in
// numbers and booleans (each of the same kind as before); or in keys, fields, kinds or strings.
enum class ReplyChange { None, Values, Shape };

// The same read into `into`, which holds a dictionary read so before (or none; its text is taken
// as checked, so text the message repeats is not checked again): the result is what
// readReplyDictionary gives, and the entries, fields and strings the message repeats keep their
// storage, so a reply with the keys and fields of the last allocates nothing. Keys or fields out of
// order or repeated (no writer from a map sends them so) are read afresh and count as Shape. When
// the message is refused, `into` is left empty.
std::optional<ReplyChange> readReplyDictionaryInto(std::string_view message, std::string_view signature,
                                                   ReplyDictionary& into);

// Reads replies from their bytes, which a MessageTap gives; through sd-bus (the first overload) when
// they cannot be had or the bytes are refused, so every reply reads as through sd-bus. On one thread.
class ReplyReader {
public:
    std::optional<ReplyDictionary> read(sdbus::Message& message);
    std::optional<ReplyDictionary> read(sd_bus_message* message);
    // Into the dictionary of an earlier reply, as readReplyDictionaryInto does (through sd-bus, the
    // reply is read afresh and compared).
    std::optional<ReplyChange> readInto(sd_bus_message* message, ReplyDictionary& into);

private:
    MessageTap tap_;
};

}  // namespace orrery::platform
