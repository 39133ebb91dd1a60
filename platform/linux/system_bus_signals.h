// Signals received from the system bus, on one connection and one thread of their own.
//
// Each handler is called on that thread; it must only read the message and hand what it learned
// to another thread. The system bus can go away and come back (a restart of the bus daemon, or a
// machine where it starts after us): the thread then connects again and adds the matches again,
// as SystemBusRetry says, for as long as the object lives. While there is no connection nothing
// is delivered; connected() tells which.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sdbus-c++/sdbus-c++.h>

namespace orrery::platform {

// When to try the system bus again after it went away: first after `first`, then at intervals that
// double up to `longest`. A restarted bus daemon is back within seconds, so the first tries find it;
// the long bound keeps a machine without a system bus at all (a container) from waking the thread
// every few seconds for nothing.
struct SystemBusRetry {
    std::chrono::milliseconds first{1000};
    std::chrono::milliseconds longest{300'000};
};

class SystemBusSignals {
public:
    using Handler = std::function<void(sdbus::Message&)>;
    // `matches`: (match rule, handler) pairs. When the system bus is there, the matches are in force
    // when the constructor returns.
    explicit SystemBusSignals(std::vector<std::pair<std::string, Handler>> matches);
    // Stops the thread before anything is released, so no handler runs afterwards.
    ~SystemBusSignals();
    SystemBusSignals(const SystemBusSignals&) = delete;
    SystemBusSignals& operator=(const SystemBusSignals&) = delete;

    [[nodiscard]] bool connected() const { return connected_.load(); }

private:
    struct Subscription;
    // A new connection with every match added; nullptr when the bus cannot be reached.
    std::unique_ptr<Subscription> subscribe() const;
    void serve(std::unique_ptr<Subscription> subscription);

    std::vector<std::pair<std::string, std::shared_ptr<Handler>>> matches_;
    const SystemBusRetry retry_;
    std::atomic<bool> connected_{false};
    std::mutex mutex_;
    std::condition_variable stopRequested_;
    bool stopping_ = false;
    sdbus::IConnection* serving_ = nullptr;  // the connection whose loop the thread is in, if any
    std::thread thread_;
};

}  // namespace orrery::platform
