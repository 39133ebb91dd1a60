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
// socket is read, and answered in its turn, soon after. Requests the owner holds back until a
// given time wake the thread then, if nothing else has.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <thread>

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
        // When requests it held back can be answered; empty when none waits held back.
        std::optional<std::chrono::steady_clock::time_point> heldUntil;
    };
    using ServeWaiting = std::function<Round()>;
    // Requests read before what waits is served again.
    static constexpr std::size_t kReadBatch = 64;
    // A burst: this many messages handled between two idle moments of the connection.
    static constexpr std::size_t kBurstMessages = 1000;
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

private:
    // The loop; returns when stopped, throws sdbus::Error when the connection breaks.
    static void serve(sdbus::IConnection& connection, int stopFd, const ServeWaiting& serveWaiting);

    int stopFd_ = -1;
    std::thread thread_;
};

}  // namespace orrery::platform
