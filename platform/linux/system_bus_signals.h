// The helper's one system-bus connection, on one thread of its own, started by start(): the
// connection is made there (the first one too: neither building nor starting the object costs its
// caller a round trip to the bus), and signals received and whatever else lives on that connection
// (the BlueZ battery provider) run there.
//
// Each handler is called on that thread; it must only read the message and hand what it learned
// to another thread. The system bus can go away and come back (a restart of the bus daemon, or a
// machine where it starts after us). Without a connection the thread sleeps on the folder of the
// bus socket (inotify; the folder of DBUS_SYSTEM_BUS_ADDRESS's unix:path=, else /run/dbus) and
// connects the moment the socket appears there, adding the matches before it counts as
// connected: it never wakes on a timer, so a machine without a system bus (a container) costs
// nothing and a bus that comes back is used at once. Only right after the socket appeared, while
// its daemon may not listen yet, is a refused connection tried again, a few times, shortly.
// An address without a socket file (abstract, tcp) is tried once, at start.
//
// While there is no connection nothing is delivered; connected() tells which.
#pragma once

#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <sdbus-c++/sdbus-c++.h>

namespace orrery::platform {

// The socket file of a D-Bus address list (the first "unix:path=" entry, unescaped); absent when
// the address names no socket file. Pure.
std::optional<std::filesystem::path> busSocketPath(std::string_view address);
// The system bus's socket file as sd-bus finds it: DBUS_SYSTEM_BUS_ADDRESS when set, else the
// well-known socket.
std::optional<std::filesystem::path> systemBusSocketPath();

class SystemBusSignals {
public:
    using Handler = std::function<void(sdbus::Message&)>;
    // What else lives on the connection. All are called on the thread: `connected` with each new
    // connection once its matches are in force, `lost` when that connection is gone (before it is
    // closed, so whatever `connected` made on it can be released first), `handled` after each
    // batch of messages (where what could not be done inside a message's handler is done), and
    // `absent` once, when the first attempt, at start, finds no bus.
    struct Hooks {
        std::function<void(sdbus::IConnection&)> connected;
        std::function<void()> lost;
        std::function<void()> handled;
        std::function<void()> absent;
    };
    // After the socket appeared, a refused connection is tried this many more times, this far apart.
    static constexpr int kAttemptsAfterAppearing = 20;
    static constexpr int kAttemptSpacingMilliseconds = 50;

    // `matches`: (match rule, handler) pairs. Nothing is connected, and no thread runs, until start().
    explicit SystemBusSignals(std::vector<std::pair<std::string, Handler>> matches, Hooks hooks = {});
    // Stops the thread before anything is released, so no handler or task runs afterwards. An
    // attempt to connect in progress is waited for (a bus daemon that takes the connection and
    // never answers holds it until sd-bus's time-out).
    ~SystemBusSignals();

    // Starts the thread and returns at once; the thread makes the first attempt to connect, and the
    // matches are in force when connected() becomes true. Tasks posted before run once it has
    // started. Later calls do nothing.
    void start();
    SystemBusSignals(const SystemBusSignals&) = delete;
    SystemBusSignals& operator=(const SystemBusSignals&) = delete;

    // Runs `task` on the thread, after the tasks posted before it (thread-safe).
    void post(std::function<void()> task);

    [[nodiscard]] bool connected() const { return connected_.load(); }
    // The unique name of the connection, while there is one (thread-safe).
    [[nodiscard]] std::string uniqueName() const;

private:
    struct Subscription;
    // A new connection with every match added; nullptr when the bus cannot be reached.
    std::unique_ptr<Subscription> subscribe() const;
    void serve();
    // Runs the posted tasks; false once stopping.
    bool runTasks();

    std::vector<std::pair<std::string, std::shared_ptr<Handler>>> matches_;
    Hooks hooks_;
    std::optional<std::filesystem::path> socket_;
    std::atomic<bool> connected_{false};
    int wakeFd_ = -1;  // eventfd: a task was posted, or the object is stopping
    mutable std::mutex mutex_;
    std::string uniqueName_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace orrery::platform
