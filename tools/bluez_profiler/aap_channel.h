// The frame channel an AAP session talks through, and its real form: an L2CAP SOCK_SEQPACKET
// socket to the headphones' AAP PSM (0x1001), which an ordinary user may open.
//
// Every wait ends at a deadline the caller gives. A frame longer than the receive buffer (4096
// bytes, well above the longest frames headphones send) arrives cut, as the socket delivers it.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orrery::bluez {

using Deadline = std::chrono::steady_clock::time_point;

class AapChannel {
public:
    virtual ~AapChannel() = default;

    // False when the frame could not be handed to the peer by `deadline`.
    virtual bool send(std::string_view frame, Deadline deadline) = 0;

    struct Received {
        enum class Kind { Frame, TimedOut, Closed } kind;
        std::string frame;  // one whole frame when kind is Frame
    };
    // The next frame, or TimedOut at `deadline`, or Closed on end of stream or a reset.
    virtual Received receive(Deadline deadline) = 0;

    virtual void close() = 0;
};

// Opens the channel to the device at a BlueZ address ("AA:BB:CC:DD:EE:FF"), or gives null when it
// cannot be connected by `deadline`.
using AapChannelFactory = std::function<std::unique_ptr<AapChannel>(const std::string& address, Deadline deadline)>;

// A channel over a connected socket that keeps frame boundaries (SOCK_SEQPACKET); it owns `fd`.
std::unique_ptr<AapChannel> makeSeqpacketChannel(int fd);

// The real factory: L2CAP to PSM 0x1001 over BR/EDR.
std::unique_ptr<AapChannel> openL2capChannel(const std::string& address, Deadline deadline);

// The six bytes of "AA:BB:CC:DD:EE:FF" in the order the kernel takes them (last byte first);
// absent for anything else.
std::optional<std::array<std::uint8_t, 6>> kernelBluetoothAddress(std::string_view address);

}  // namespace orrery::bluez
