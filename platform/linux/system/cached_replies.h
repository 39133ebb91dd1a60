// Replies sent from an encoding kept per snapshot. The helper answers from a cache that changes at
// most every 5 seconds, so nearly every reply carries a dictionary already marshalled for an
// earlier one. sd-bus marshals each snapshot's reply once: the first reply with it is made and sent
// the normal way, then written once more by sd-bus to a socket this process reads (a MessageTap),
// and its body kept. Each later reply with that snapshot is only its header, made here as sd-bus
// makes it (serial, reply serial, the caller as destination, the signature), written with the kept
// body in one write on the connection by the bus thread. The result is the same bytes, so every
// client decodes it as before.
//
// A reply is sent that way only when sd-bus holds nothing unsent on the connection and the socket
// takes the message at once; otherwise it goes the normal way, behind what waits, so replies still
// leave in the order they are made. The serials come from sd-bus: blocks of them are taken from
// its counter (see takeSerial), so no two messages on the connection share one.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ipc.h"
#include "platform/linux/system/message_tap.h"

struct sd_bus;
struct sd_bus_message;

namespace sdbus {
class Message;
class MethodCall;
}  // namespace sdbus

namespace orrery::platform {

class BusThread;

// Makes `out` the header of a method return as sd-bus writes it on a dbus1 connection in this
// machine's byte order: the fixed part, then the fields REPLY_SERIAL, DESTINATION (when
// `destination` is given) and SIGNATURE, the whole padded to 8 bytes.
void makeReplyHeader(std::string& out, std::uint32_t serial, std::uint32_t replySerial, const char* destination,
                       std::string_view signature, std::uint32_t bodySize);

// On the bus thread of one connection.
class CachedReplies {
public:
    explicit CachedReplies(BusThread& thread) : thread_(thread) {}
    ~CachedReplies();
    CachedReplies(const CachedReplies&) = delete;
    CachedReplies& operator=(const CachedReplies&) = delete;

    // Sends the reply to `call` with `snapshot` from the body kept for it. False, with nothing
    // sent, when none is kept or it cannot go out at once: the caller then sends it the normal way
    // and keep()s it.
    bool send(const sdbus::MethodCall& call, const ReplySnapshot& snapshot);
    // Keeps the body of `reply`, the reply with `snapshot` as the normal way makes it, for the
    // following replies with that snapshot (once: a snapshot already kept is left as it is).
    void keep(const ReplySnapshot& snapshot, const sdbus::Message& reply);

private:
    // The replies of the helper's methods come from three snapshots at a time (sensors, Bluetooth
    // devices, sources); one more slot lets a new one in while an old one is still in use.
    static constexpr std::size_t kSlots = 4;
    // Serials taken from sd-bus at a time.
    static constexpr std::uint32_t kSerialBlock = 1024;

    struct Kept {
        std::weak_ptr<const ReplyDictionary> snapshot;  // holds no map, only tells the snapshot apart
        std::string body;
        std::uint64_t keptAt = 0;
    };

    const Kept* find(const ReplySnapshot& snapshot) const;
    bool takeSerial(sd_bus* bus, std::uint32_t& serial);
    void releaseSerials();

    BusThread& thread_;
    MessageTap tap_;
    std::array<Kept, kSlots> kept_;
    std::uint64_t keptCount_ = 0;
    std::string header_;  // reused: one reply's header at a time
    sd_bus* bus_ = nullptr;
    sd_bus_message* reserving_ = nullptr;  // a call that expects no reply: its replies are never sent
    std::uint64_t nextSerial_ = 0;
    std::uint64_t endSerial_ = 0;
};

}  // namespace orrery::platform
