// A failure to reach the bus or to add a match leaves the object without a connection until a
// later attempt succeeds: nothing is thrown.
#include "platform/linux/system_bus_signals.h"

#include <algorithm>

namespace orrery::platform {

struct SystemBusSignals::Subscription {
    std::unique_ptr<sdbus::IConnection> connection;
    std::vector<sdbus::Slot> slots;
    ~Subscription() {
        slots.clear();  // the matches go before their connection
    }
};

SystemBusSignals::SystemBusSignals(std::vector<std::pair<std::string, Handler>> matches) {
    for (auto& [rule, handler] : matches)
        matches_.emplace_back(std::move(rule), std::make_shared<Handler>(std::move(handler)));
    auto first = subscribe();
    connected_ = first != nullptr;
    thread_ = std::thread([this, first = std::move(first)]() mutable { serve(std::move(first)); });
}

SystemBusSignals::~SystemBusSignals() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // Also ends a loop the thread has not entered yet: the request stays pending until it does.
        if (serving_) serving_->leaveEventLoop();
    }
    stopRequested_.notify_all();
    thread_.join();
}

std::unique_ptr<SystemBusSignals::Subscription> SystemBusSignals::subscribe() const {
    try {
        auto subscription = std::make_unique<Subscription>();
        subscription->connection = sdbus::createSystemBusConnection();
        for (const auto& [rule, handler] : matches_) {
            subscription->slots.push_back(subscription->connection->addMatch(rule, [handler = handler](sdbus::Message& message) {
                try {
                    (*handler)(message);
                } catch (const std::exception&) {
                    // A message of another signature than the signal's: not ours to interpret.
                }
            }));
        }
        return subscription;
    } catch (const sdbus::Error&) {
        return nullptr;
    }
}

void SystemBusSignals::serve(std::unique_ptr<Subscription> subscription) {
    auto wait = retry_.first;
    for (;;) {
        if (subscription) {
            {
                std::lock_guard lock(mutex_);
                if (stopping_) return;
                serving_ = subscription->connection.get();
            }
            connected_ = true;
            try {
                subscription->connection->enterEventLoop();
            } catch (const sdbus::Error&) {
                // The bus went away; connect again below.
            }
            connected_ = false;
            {
                std::lock_guard lock(mutex_);
                serving_ = nullptr;
                if (stopping_) return;
            }
            subscription.reset();
            wait = retry_.first;
        }
        {
            std::unique_lock lock(mutex_);
            if (stopRequested_.wait_for(lock, wait, [this] { return stopping_; })) return;
        }
        wait = std::min(wait * 2, retry_.longest);
        subscription = subscribe();
    }
}

}  // namespace orrery::platform
