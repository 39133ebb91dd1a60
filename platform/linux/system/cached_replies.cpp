#include "platform/linux/system/cached_replies.h"

#include <sys/uio.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include <sdbus-c++/sdbus-c++.h>

#include "platform/linux/system/bus_thread.h"
#include "platform/linux/system/dbus_reply.h"
#include "platform/linux/system/dbus_wire.h"

namespace orrery::platform {

namespace {

constexpr std::uint8_t kMethodReturn = 2;
constexpr std::uint8_t kNoReplyExpected = 0x1;  // sd-bus sets it on every reply
constexpr std::uint8_t kProtocolVersion = 1;
constexpr std::uint8_t kFieldReplySerial = 5;
constexpr std::uint8_t kFieldDestination = 6;
constexpr std::uint8_t kFieldSignature = 8;

std::size_t align8(std::size_t n) { return wire::align(n, 8); }

}  // namespace

void makeReplyHeader(std::string& out, std::uint32_t serial, std::uint32_t replySerial, const char* destination,
                       std::string_view signature, std::uint32_t bodySize) {
    const std::size_t destinationLength = destination != nullptr ? std::strlen(destination) : 0;
    // Room for the most it can take, zeroed: every padding byte is a zero.
    out.assign(wire::kFixedHeader + 3 * 16 + destinationLength + signature.size(), '\0');
    char* const start = out.data();
    char* at = start;
    const auto u32 = [&at](std::uint32_t value) {
        std::memcpy(at, &value, sizeof value);  // this machine's byte order, which the first byte names
        at += sizeof value;
    };
    *at++ = wire::kNativeOrder;
    *at++ = static_cast<char>(kMethodReturn);
    *at++ = static_cast<char>(kNoReplyExpected);
    *at++ = static_cast<char>(kProtocolVersion);
    u32(bodySize);
    u32(serial);
    char* const fieldsSize = at;
    at += 4;
    // Each field is a struct (code, variant), on an 8-byte boundary.
    const auto field = [&](std::uint8_t code, char type) {
        at = start + align8(static_cast<std::size_t>(at - start));
        *at++ = static_cast<char>(code);
        *at++ = '\1';  // the variant's signature: one type
        *at++ = type;
        at++;  // its NUL
    };
    field(kFieldReplySerial, 'u');
    u32(replySerial);
    if (destination != nullptr) {
        field(kFieldDestination, 's');
        u32(static_cast<std::uint32_t>(destinationLength));
        std::memcpy(at, destination, destinationLength);
        at += destinationLength + 1;  // and its NUL
    }
    field(kFieldSignature, 'g');
    *at++ = static_cast<char>(signature.size());
    std::memcpy(at, signature.data(), signature.size());
    at += signature.size() + 1;
    const auto fields = static_cast<std::uint32_t>(at - start - wire::kFixedHeader);
    std::memcpy(fieldsSize, &fields, sizeof fields);
    out.resize(align8(static_cast<std::size_t>(at - start)));  // the body starts on an 8-byte boundary
}

// ---- CachedReplies ---------------------------------------------------------------------------

CachedReplies::~CachedReplies() { releaseSerials(); }

const CachedReplies::Kept* CachedReplies::find(const ReplySnapshot& snapshot) const {
    // A snapshot without an owner cannot be told apart from another one.
    if (snapshot.use_count() == 0) return nullptr;
    // The same owner, not the same address: a map's storage is used again for a later snapshot,
    // but an owner is not while a weak pointer to it remains.
    for (const Kept& kept : kept_)
        if (!kept.body.empty() && !kept.snapshot.owner_before(snapshot) && !snapshot.owner_before(kept.snapshot))
            return &kept;
    return nullptr;
}

bool CachedReplies::send(const sdbus::MethodCall& call, const ReplySnapshot& snapshot) {
    const Kept* kept = find(snapshot);
    if (kept == nullptr) return false;
    sd_bus_message* raw = rawMessage(call);
    sd_bus* bus = sd_bus_message_get_bus(raw);
    std::uint64_t queued = 0;
    std::uint64_t replySerial = 0;
    if (bus == nullptr || sd_bus_get_n_queued_write(bus, &queued) < 0 || queued > 0 ||
        sd_bus_message_get_cookie(raw, &replySerial) < 0)
        return false;
    std::uint32_t serial = 0;
    if (!takeSerial(bus, serial)) return false;
    makeReplyHeader(header_, serial, static_cast<std::uint32_t>(replySerial), sd_bus_message_get_sender(raw),
                      kReplySignature, static_cast<std::uint32_t>(kept->body.size()));
    const iovec parts[2] = {{header_.data(), header_.size()},
                            {const_cast<char*>(kept->body.data()), kept->body.size()}};
    return thread_.sendDirect(parts, 2);
}

void CachedReplies::keep(const ReplySnapshot& snapshot, const sdbus::Message& reply) {
    if (snapshot.use_count() == 0 || find(snapshot) != nullptr) return;
    const char* signature = sd_bus_message_get_signature(rawMessage(reply), 1);
    if (signature == nullptr || std::string_view(signature) != kReplySignature) return;
    auto bytes = tap_.bytes(reply);
    if (!bytes) return;
    // The slot of a snapshot no longer in use, else the one kept longest ago.
    Kept* slot = &kept_[0];
    for (Kept& kept : kept_) {
        if (kept.snapshot.expired()) {
            slot = &kept;
            break;
        }
        if (kept.keptAt < slot->keptAt) slot = &kept;
    }
    slot->snapshot = snapshot;
    slot->body.assign(*bytes, wire::bodyOffset(*bytes));
    slot->keptAt = ++keptCount_;
}

// sd-bus numbers the messages of a connection from its own counter, which only it can advance, in
// two ways that write nothing: a reply to a call that expects none is numbered and then not sent,
// and a message sealed beforehand with a number raises the counter to that number when it is
// "sent". So a block is taken in two such sends: the first reply's number is the block's first,
// the second reply, sealed with the block's last, moves the counter past the block.
bool CachedReplies::takeSerial(sd_bus* bus, std::uint32_t& serial) {
    if (bus != bus_) {
        releaseSerials();
        bus_ = bus;
    }
    if (nextSerial_ < endSerial_) {
        serial = static_cast<std::uint32_t>(nextSerial_++);
        return true;
    }
    if (reserving_ == nullptr) {
        if (sd_bus_message_new_method_call(bus_, &reserving_, nullptr, "/", nullptr, "Reserve") < 0) return false;
        if (sd_bus_message_set_expect_reply(reserving_, 0) < 0 || sd_bus_message_seal(reserving_, 1, 0) < 0) {
            reserving_ = sd_bus_message_unref(reserving_);
            return false;
        }
    }
    sd_bus_message* first = nullptr;
    std::uint64_t firstSerial = 0;
    int r = sd_bus_message_new_method_return(reserving_, &first);
    if (r >= 0) r = sd_bus_send(bus_, first, &firstSerial);
    sd_bus_message_unref(first);
    if (r < 0 || firstSerial == 0 || firstSerial > std::numeric_limits<std::uint32_t>::max()) return false;
    std::uint64_t last = std::min<std::uint64_t>(firstSerial + kSerialBlock - 1, std::numeric_limits<std::uint32_t>::max());
    if (last > firstSerial) {
        sd_bus_message* second = nullptr;
        r = sd_bus_message_new_method_return(reserving_, &second);
        if (r >= 0) r = sd_bus_message_seal(second, last, 0);
        if (r >= 0) r = sd_bus_send(bus_, second, nullptr);
        sd_bus_message_unref(second);
        if (r < 0) last = firstSerial;
    }
    nextSerial_ = firstSerial + 1;
    endSerial_ = last + 1;
    serial = static_cast<std::uint32_t>(firstSerial);
    return true;
}

void CachedReplies::releaseSerials() {
    if (reserving_ != nullptr) reserving_ = sd_bus_message_unref(reserving_);
    bus_ = nullptr;
    nextSerial_ = endSerial_ = 0;
}

}  // namespace orrery::platform
