// The reply dictionary on the wire: a{sa{sv}}, with integers as x, doubles as d, booleans as b and
// strings as s, so no value changes kind between the helper and its clients.
#pragma once

#include <optional>

#include "platform/ipc.h"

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

}  // namespace orrery::platform
