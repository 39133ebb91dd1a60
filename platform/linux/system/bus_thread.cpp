#include "platform/linux/system/bus_thread.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <sdbus-c++/sdbus-c++.h>

#include "platform/memory.h"

namespace orrery::platform {

BusThread::~BusThread() { stop(); }

void BusThread::start(sdbus::IConnection& connection, Lost lost, ServeWaiting serveWaiting) {
    // Best effort: with the kernel's larger buffer the connection works the same, only less fairly.
    const int sendBuffer = kSendBuffer;
    socket_ = connection.getEventLoopPollData().fd;
    ::setsockopt(socket_, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopFd_ < 0) {
        if (lost) lost(std::string("cannot serve the connection: ") + std::strerror(errno));
        return;
    }
    thread_ = std::thread([this, &connection, lost = std::move(lost), serveWaiting = std::move(serveWaiting)] {
        try {
            serve(connection, serveWaiting);
        } catch (const sdbus::Error& e) {
            if (lost) lost(e.getMessage());
        }
    });
}

bool BusThread::sendDirect(const iovec* parts, int count) {
    msghdr message{};
    message.msg_iov = const_cast<iovec*>(parts);
    message.msg_iovlen = static_cast<std::size_t>(count);
    const ssize_t written = ::sendmsg(socket_, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (written <= 0) return false;
    // Keep what the socket did not take (rare: a message larger than what a socket takes at once).
    std::size_t skip = static_cast<std::size_t>(written);
    for (int i = 0; i < count; ++i) {
        const auto* base = static_cast<const char*>(parts[i].iov_base);
        if (skip >= parts[i].iov_len) {
            skip -= parts[i].iov_len;
            continue;
        }
        unsent_.append(base + skip, parts[i].iov_len - skip);
        skip = 0;
    }
    unsentAt_ = 0;
    return true;
}

bool BusThread::writeUnsent() {
    while (holdsUnsent()) {
        pollfd fds[2] = {{socket_, POLLOUT, 0}, {stopFd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            throw sdbus::Error("org.freedesktop.DBus.Error.Failed",
                               std::string("cannot wait on the connection: ") + std::strerror(errno));
        }
        if (fds[1].revents != 0) return false;
        const ssize_t written =
            ::send(socket_, unsent_.data() + unsentAt_, unsent_.size() - unsentAt_, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (written >= 0)
            unsentAt_ += static_cast<std::size_t>(written);
        else if (errno != EAGAIN && errno != EINTR)
            break;  // the connection is gone; reading finds that out next
    }
    std::string().swap(unsent_);
    unsentAt_ = 0;
    return true;
}

void BusThread::serve(sdbus::IConnection& connection, const ServeWaiting& serveWaiting) {
    std::size_t handled = 0;  // messages handled since the connection was last idle
    // What sd-bus asks to wait for; still what it holds while nothing has been done on the
    // connection since it was asked (`current`).
    auto data = connection.getEventLoopPollData();
    bool current = true;
    // The thread waited a while before the connection became readable: the request that woke it is
    // most likely alone, and reading again after it would only find the socket empty, one system
    // call per request for nothing. So it reads one, answers, and waits again (the wait returns at
    // once if another came meanwhile). Requests found without waiting mean load: they are read by
    // the batch.
    bool waited = false;
    for (;;) {
        // Part of a message written directly goes first: until it is out, sd-bus writes nothing
        // (it would land in the middle of it) and reads nothing (a request read may be refused at
        // once, which is a write).
        if (holdsUnsent()) {
            if (!writeUnsent()) return;
            continue;
        }
        if (!current) data = connection.getEventLoopPollData();
        current = true;
        int timeout = data.getPollTimeout();
        // sd-bus asks to wait for POLLOUT exactly when it holds messages it could not write yet.
        if ((data.events & POLLOUT) == 0) {
            const std::size_t batch = waited ? 1 : kReadBatch;
            std::size_t read = 0;
            while (read < batch && connection.processPendingRequest()) ++read;
            handled += read;
            const Round round = serveWaiting ? serveWaiting() : Round{};
            current = false;
            // Go round again while there is more to read or to answer at once; otherwise wait,
            // which is also how a request that came in meanwhile is found (sd-bus makes the wait
            // return at once when it holds one already read).
            if (read == kReadBatch || round.more || holdsUnsent()) {
                waited = false;
                continue;
            }
            data = connection.getEventLoopPollData();
            current = true;
            timeout = data.getPollTimeout();
            if (round.heldUntil) {
                const auto wait = std::chrono::ceil<std::chrono::milliseconds>(
                    *round.heldUntil - std::chrono::steady_clock::now());
                const int held = static_cast<int>(std::max<std::chrono::milliseconds::rep>(wait.count(), 0));
                timeout = timeout < 0 ? held : std::min(timeout, held);
            }
        }
        const bool backlog = (data.events & POLLOUT) != 0;
        // With a backlog, only the socket's room to write (or its hang-up) wakes the thread.
        pollfd fds[2] = {{data.fd, static_cast<short>(backlog ? POLLOUT : data.events), 0}, {stopFd_, POLLIN, 0}};
        // After a burst, the freed memory is given back when nothing waits any more: looked at
        // first without waiting (what finds something is what the wait would have found at once).
        int ready = 0;
        if (!backlog && handled >= kBurstMessages) {
            ready = ::poll(fds, 2, 0);
            if (ready == 0) {
                releaseFreedMemory();
                handled = 0;
            }
        }
        const auto waitFrom = std::chrono::steady_clock::now();
        if (ready == 0) ready = ::poll(fds, 2, timeout);
        if (ready < 0) {
            if (errno == EINTR) continue;
            throw sdbus::Error("org.freedesktop.DBus.Error.Failed",
                               std::string("cannot wait on the connection: ") + std::strerror(errno));
        }
        if (fds[1].revents != 0) return;
        waited = !backlog && std::chrono::steady_clock::now() - waitFrom >= kWaited;
        if (waited) handled = 0;  // the connection was idle
        // Processing writes what it holds first, then reads at most one more message: the backlog
        // grows by at most one reply per time the socket has taken some.
        if (backlog) {
            if (connection.processPendingRequest()) ++handled;
            current = false;
        }
    }
}

void BusThread::stop() {
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(stopFd_, &one, sizeof one);
        thread_.join();
    }
    if (stopFd_ >= 0) ::close(stopFd_);
    stopFd_ = -1;
}

}  // namespace orrery::platform
