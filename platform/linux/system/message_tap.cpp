#include "platform/linux/system/message_tap.h"

#include <poll.h>
#include <sys/socket.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-id128.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "platform/linux/system/dbus_reply.h"
#include "platform/linux/system/dbus_wire.h"

namespace orrery::platform {

MessageTap::~MessageTap() { close(); }

void MessageTap::close() {
    // Each connection closes its end of the socket pair.
    if (writer_ != nullptr) sd_bus_close_unref(writer_);
    if (reader_ != nullptr) sd_bus_close_unref(reader_);
    writer_ = reader_ = nullptr;
    readFd_ = -1;
}

bool MessageTap::open() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) < 0) return false;
    // Once given to a connection, an end is closed with it.
    const bool readerHasIt = sd_bus_new(&reader_) >= 0 && sd_bus_set_fd(reader_, fds[1], fds[1]) >= 0;
    if (!readerHasIt) ::close(fds[1]);
    const bool writerHasIt = sd_bus_new(&writer_) >= 0 && sd_bus_set_fd(writer_, fds[0], fds[0]) >= 0;
    if (!writerHasIt) ::close(fds[0]);
    sd_id128_t id;
    if (!readerHasIt || !writerHasIt || sd_id128_randomize(&id) < 0 || sd_bus_set_server(reader_, 1, id) < 0) {
        close();
        return false;
    }
    readFd_ = fds[1];
    // Both ends authenticate to each other, on this thread, then nothing reads the server's end but
    // bytes().
    if (sd_bus_start(reader_) < 0 || sd_bus_start(writer_) < 0) {
        close();
        return false;
    }
    for (int round = 0; round < 100; ++round) {
        if (sd_bus_process(reader_, nullptr) < 0 || sd_bus_process(writer_, nullptr) < 0) break;
        if (sd_bus_is_ready(writer_) > 0 && sd_bus_is_ready(reader_) > 0) return true;
        pollfd both[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
        ::poll(both, 2, 10);
    }
    close();
    return false;
}

std::optional<std::string> MessageTap::bytes(const sdbus::Message& message) { return bytes(rawMessage(message)); }

std::optional<std::string> MessageTap::bytes(sd_bus_message* message) {
    const auto read = view(message);
    if (!read) return std::nullopt;
    return std::string(*read);
}

std::optional<std::string_view> MessageTap::view(sd_bus_message* message) {
    if (message == nullptr || (writer_ == nullptr && !open())) return std::nullopt;
    if (sd_bus_send(writer_, message, nullptr) < 0) return std::nullopt;
    // Read the whole message; sd-bus writes what the socket did not take when it is processed. The
    // socket holds nothing else, so the first read takes as much as it can (most often all of it).
    constexpr std::size_t kFirstRead = 65536;
    // A larger message than that grew the buffer for itself alone: not kept for the next.
    if (buffer_.size() > kFirstRead) std::string().swap(buffer_);
    if (buffer_.size() < kFirstRead) buffer_.resize(kFirstRead);
    std::size_t have = 0, whole = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (whole == 0 || have < whole) {
        const std::size_t wanted = whole == 0 ? buffer_.size() - have : whole - have;
        const ssize_t got = ::recv(readFd_, buffer_.data() + have, wanted, MSG_DONTWAIT);
        if (got > 0) {
            have += static_cast<std::size_t>(got);
            if (whole == 0 && have >= wire::kFixedHeader) {
                const std::string_view start(buffer_.data(), have);
                whole = wire::bodyOffset(start) + wire::bodySize(start);
                if (whole < have) break;  // not one message: never so
                if (buffer_.size() < whole) buffer_.resize(whole);
            }
            continue;
        }
        if (got == 0 || (errno != EAGAIN && errno != EINTR) || std::chrono::steady_clock::now() > until ||
            sd_bus_process(writer_, nullptr) < 0) {
            close();  // what is left of the message would be read as the next one
            return std::nullopt;
        }
        pollfd in{readFd_, POLLIN, 0};
        ::poll(&in, 1, 10);
    }
    if (have != whole) {
        close();
        return std::nullopt;
    }
    return std::string_view(buffer_.data(), whole);
}

}  // namespace orrery::platform
