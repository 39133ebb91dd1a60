// The host side of AAP as far as battery levels need it. The headphones are outside input: each
// receive is one bounded frame, every frame is checked before it is read, and the number of frames
// skipped is bounded by the session's deadline.
#include "tools/bluez_profiler/aap_session.h"

#include <cstdint>
#include <string_view>
#include <system_error>
#include <thread>

namespace orrery::bluez {

namespace {

using namespace std::string_view_literals;

// Connect, service 4, version 1.2, no features.
constexpr std::string_view kHandshake = "\x00\x00\x04\x00\x01\x00\x02\x00\x00\x00\x00\x00\x00\x00\x00\x00"sv;
// Notification filters, in the order a phone sends them; battery frames follow the second.
constexpr std::string_view kFilterFirst = "\x04\x00\x04\x00\x0F\x00\xFF\xFF\xEF\xFF"sv;
constexpr std::string_view kFilterAll = "\x04\x00\x04\x00\x0F\x00\xFF\xFF\xFF\xFF"sv;

constexpr std::uint16_t kConnectResponse = 0x0001;
constexpr std::uint16_t kDisconnect = 0x0002;

std::uint16_t u16(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[at]) | static_cast<std::uint8_t>(bytes[at + 1]) << 8);
}

// The session's decision about one received frame; absent: skip it and read on.
std::optional<AapOutcome> judge(std::string_view frame) {
    if (frame.size() < 4) return std::nullopt;
    const std::uint16_t type = u16(frame, 0);
    if (type == kDisconnect) return AapOutcome{AapOutcome::End::Disconnected, std::nullopt};
    if (type == kConnectResponse) {
        if (frame.size() >= 6 && u16(frame, 4) != 0) return AapOutcome{AapOutcome::End::Refused, std::nullopt};
        return std::nullopt;
    }
    if (auto levels = parseAapBatteryFrame(frame)) return AapOutcome{AapOutcome::End::Battery, std::move(levels)};
    return std::nullopt;
}

AapOutcome session(AapChannel& channel, Deadline deadline, const AapTimings& timings) {
    for (std::string_view frame : {kHandshake, kFilterFirst, kFilterAll})
        if (!channel.send(frame, deadline)) return {AapOutcome::End::SendFailed, std::nullopt};
    auto refilterAt = std::chrono::steady_clock::now() + timings.refilterAfter;
    bool refiltered = false;
    for (;;) {
        const Deadline wait = refiltered ? deadline : std::min(refilterAt, deadline);
        AapChannel::Received received = channel.receive(wait);
        switch (received.kind) {
        case AapChannel::Received::Kind::Closed: return {AapOutcome::End::Closed, std::nullopt};
        case AapChannel::Received::Kind::TimedOut:
            if (std::chrono::steady_clock::now() >= deadline) return {AapOutcome::End::TimedOut, std::nullopt};
            if (!refiltered && std::chrono::steady_clock::now() >= refilterAt) {
                refiltered = true;
                if (!channel.send(kFilterAll, deadline)) return {AapOutcome::End::SendFailed, std::nullopt};
            }
            break;
        case AapChannel::Received::Kind::Frame:
            if (auto outcome = judge(received.frame)) return *outcome;
            break;
        }
    }
}

}  // namespace

AapOutcome runAapSession(AapChannel& channel, Deadline deadline, const AapTimings& timings) {
    AapOutcome outcome = session(channel, deadline, timings);
    channel.close();
    return outcome;
}

std::map<std::string, AapOutcome> readAapBatteries(const std::vector<std::string>& addresses,
                                                  const AapChannelFactory& openChannel, const AapTimings& timings) {
    const Deadline deadline = std::chrono::steady_clock::now() + timings.bound;
    std::vector<AapOutcome> outcomes(addresses.size());
    {
        std::vector<std::jthread> sessions;
        sessions.reserve(addresses.size());
        for (std::size_t i = 0; i < addresses.size(); ++i) {
            try {
                sessions.emplace_back([&, i] {
                    std::unique_ptr<AapChannel> channel = openChannel(addresses[i], deadline);
                    outcomes[i] = channel ? runAapSession(*channel, deadline, timings)
                                          : AapOutcome{AapOutcome::End::ConnectFailed, std::nullopt};
                });
            } catch (const std::system_error&) {
                // No thread for this device: it keeps the outcome of a session that never connected.
                outcomes[i] = AapOutcome{AapOutcome::End::ConnectFailed, std::nullopt};
            }
        }
    }  // every session has ended here
    std::map<std::string, AapOutcome> result;
    for (std::size_t i = 0; i < addresses.size(); ++i) result.emplace(addresses[i], std::move(outcomes[i]));
    return result;
}

}  // namespace orrery::bluez
