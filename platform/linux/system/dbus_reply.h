// The reply dictionary on the wire: a{sa{sv}}, with integers as x, doubles as d, booleans as b and
// strings as s, so no value changes kind between the helper and its clients.
#pragma once

#include <optional>

#include "platform/ipc.h"

namespace sdbus {
class Message;
}

namespace orrery::platform {

inline constexpr const char* kReplySignature = "a{sa{sv}}";

void appendReplyDictionary(sdbus::Message& message, const ReplyDictionary& dictionary);

// Reads a reply written by appendReplyDictionary. Absent when the message has another signature
// or a variant of another type.
std::optional<ReplyDictionary> readReplyDictionary(sdbus::Message& message);

}  // namespace orrery::platform
