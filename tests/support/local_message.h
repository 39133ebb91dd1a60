// Messages built in memory, for the tests and fuzz targets of what reads them. sd-bus makes a
// message only for a connection that has started, so LocalBus starts one on one end of a socket
// pair and uses it for nothing else: no bus daemon, no peer that answers.
#pragma once

#include <sys/socket.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <stdexcept>

namespace orrery::test {

struct MessageUnref {
    void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using MessagePtr = std::unique_ptr<sd_bus_message, MessageUnref>;

class LocalBus {
public:
    LocalBus() {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) < 0)
            throw std::runtime_error("socketpair failed");
        peer_ = fds[1];
        // The connection owns fds[0] from here on.
        if (sd_bus_new(&bus_) < 0 || sd_bus_set_fd(bus_, fds[0], fds[0]) < 0 || sd_bus_start(bus_) < 0) {
            sd_bus_close_unref(bus_);
            ::close(peer_);
            throw std::runtime_error("cannot start a connection on a socket pair");
        }
    }
    ~LocalBus() {
        sd_bus_close_unref(bus_);
        ::close(peer_);
    }
    LocalBus(const LocalBus&) = delete;
    LocalBus& operator=(const LocalBus&) = delete;

    // An empty message to append to (a method call, as any kind reads alike).
    MessagePtr message() {
        sd_bus_message* m = nullptr;
        if (sd_bus_message_new_method_call(bus_, &m, "com.orrery.Local", "/", "com.orrery.Local", "Built") < 0)
            throw std::runtime_error("cannot make a message");
        return MessagePtr(m);
    }

    // Ends appending: the message is sealed and its read position at the start of the body.
    void seal(sd_bus_message* m) {
        if (sd_bus_message_seal(m, ++cookie_, 0) < 0 || sd_bus_message_rewind(m, 1) < 0)
            throw std::runtime_error("cannot seal a message");
    }

private:
    sd_bus* bus_ = nullptr;
    int peer_ = -1;
    std::uint64_t cookie_ = 0;
};

}  // namespace orrery::test
