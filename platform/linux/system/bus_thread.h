// The thread that serves one D-Bus connection, in place of sdbus-c++'s own asynchronous event loop,
// whose thread ends the whole process when the connection breaks (the bus daemon exits or
// restarts). Here a broken connection ends only this thread, and `lost` is told why, once, on that
// thread; what follows is the owner's choice.
//
// It also bounds what the process queues for the bus. Replies go out through the connection's
// socket; when the bus takes them more slowly than requests come in (a client that pipelines calls
// without reading its replies), sd-bus keeps the replies it could not write in memory, one per
// request, without limit. So while the connection holds replies it could not write, no further
// request is read: the thread waits until the socket takes them. Requests left unread wait in the
// bus, whose per-connection limits then fall on whoever sent them. Every request read is answered.
// The socket itself holds at most kSendBuffer bytes the bus has not read (sd-bus asks the kernel for
// megabytes): whatever is written to it waits behind all of it, so a burst of answers to one client
// must not leave every other client's answer behind megabytes.
// After a burst, once everything has been answered and written, the freed memory is given back.
//
// Requests need not be answered as they are read: the owner may keep them (in a FairQueue) and
// answer them in `serveWaiting`, which the thread calls after each batch of reads. Between two
// answers the thread reads a whole batch, so a pile of one client's requests (most of them refused
// at once by the owner) is got through quickly, and another client's request behind it in the
// socket is read, and answered in its turn, soon after. A request that comes to a connection the
// thread has been waiting on is read alone and answered before the thread waits again: reading on
// would most likely find the socket empty. Requests the owner holds back until a given time wake
// the thread then, if nothing else has.
//
// The owner may also write a message to the socket itself (sendDirect), bytes it marshalled once
// and keeps, when sd-bus holds nothing unsent. What the socket does not take at once is kept here
// and written, as the socket takes it, before sd-bus writes or reads anything more, so the message
// reaches the bus whole and in its place.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <thread>

struct iovec;

namespace sdbus {
class IConnection;
}

namespace orrery::platform {

class BusThread {
public:
    using Lost = std::function<void(const std::string& reason)>;
    // What one round of answering the requests kept waiting did.
    struct Round {
        bool answered = false;  // it answered some
        bool more = false;      // requests still wait that can be answered now
        // When requests it held back can be answered; empty when none waits held back.
        std::optional<std::chrono::steady_clock::time_point> heldUntil;
    };
    using ServeWaiting = std::function<Round()>;
    // Requests read before what waits is served again.
    static constexpr std::size_t kReadBatch = 64;
    // A burst: this many messages handled between two idle moments of the connection.
    static constexpr std::size_t kBurstMessages = 1000;
    // A wait at least this long ends in a request that came alone (see serve()).
    static constexpr std::chrono::microseconds kWaited{20};
    // The connection's socket send buffer, as asked of the kernel (which doubles it).
    static constexpr int kSendBuffer = 64 * 1024;

    BusThread() = default;
    // Stops the thread (see stop()).
    ~BusThread();
    BusThread(const BusThread&) = delete;
    BusThread& operator=(const BusThread&) = delete;

    // Serves `connection` until stop() or until it breaks. `connection` must outlive the thread.
    void start(sdbus::IConnection& connection, Lost lost = {}, ServeWaiting serveWaiting = {});
    // Makes the loop return and waits for the thread; nothing it serves runs afterwards.
    void stop();

    // On the thread, when sd-bus holds nothing unsent on the connection and holdsUnsent() is
    // false: writes the message made of `parts` to the connection's socket. True when the message
    // is written, or what the socket did not take is kept for the loop to write before anything
    // else, or the connection is gone (the loop finds that out when it next reads). False when
    // nothing was written (the socket is full, or is not one this can write to): the caller sends
    // the message the normal way.
    bool sendDirect(const iovec* parts, int count);
    // On the thread: part of a message written by sendDirect still waits for the socket. Nothing
    // else may be sent on the connection until the loop has written it.
    [[nodiscard]] bool holdsUnsent() const { return unsentAt_ < unsent_.size(); }

private:
    // The loop; returns when stopped, throws sdbus::Error when the connection breaks.
    void serve(sdbus::IConnection& connection, const ServeWaiting& serveWaiting);
    // Writes what sendDirect kept as the socket takes it; false when stopped meanwhile.
    bool writeUnsent();

    int stopFd_ = -1;
    int socket_ = -1;
    std::thread thread_;
    // Touched only on the thread.
    std::string unsent_;
    std::size_t unsentAt_ = 0;
};

}  // namespace orrery::platform
