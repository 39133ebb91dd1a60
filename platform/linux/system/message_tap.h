// The bytes sd-bus writes for a message: a connection of its own to a socket this process reads
// (and the other end of it, in sd-bus's server mode only to authenticate the first). For a message
// made here they are what sd-bus sends; for one received, what it received. Used on one thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

struct sd_bus;
struct sd_bus_message;

namespace sdbus {
class Message;
}

namespace orrery::platform {

class MessageTap {
public:
    MessageTap() = default;
    ~MessageTap();
    MessageTap(const MessageTap&) = delete;
    MessageTap& operator=(const MessageTap&) = delete;

    // The whole message, sealing it first if it is not yet; empty when it cannot be written (a
    // message that carries file descriptors, for one).
    std::optional<std::string> bytes(sd_bus_message* message);
    std::optional<std::string> bytes(const sdbus::Message& message);
    // The same in a buffer the tap keeps: valid until its next call. Nothing is copied or
    // allocated for a message that fits where the last one did.
    std::optional<std::string_view> view(sd_bus_message* message);

private:
    bool open();
    void close();

    sd_bus* writer_ = nullptr;
    sd_bus* reader_ = nullptr;
    int readFd_ = -1;
    std::string buffer_;
};

}  // namespace orrery::platform
