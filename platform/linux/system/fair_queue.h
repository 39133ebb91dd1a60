// Requests waiting to be served, kept in one line per client and taken from the clients in turn, so
// that a client with thousands of requests waiting delays another client's request by one of its
// own, not by all of them. Each line and the whole queue have a bound: what would go past it is
// refused, and the caller answers it at once (cheaply) instead of keeping it.
//
// A client refused within the last `holdBack` is still sending faster than it is served; it is then
// served at most once per `holdBack`, whatever the rounds. Turns come as often as the reader finds
// nothing more to read, which under a flood is every few requests: served at that rate, a flooding
// client would be sent its full answers far faster than it takes them (it reads none), and they
// would queue in the bus ahead of every other client's answers. Once it has not been refused for
// `holdBack`, it takes its turns as the others do.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace orrery::platform {

template <typename Item>
class FairQueue {
public:
    using Clock = std::chrono::steady_clock;

    FairQueue(std::size_t perClient, std::size_t total, Clock::duration holdBack)
        : perClient_(perClient), total_(total), holdBack_(holdBack) {}

    // Adds `item` at the end of `client`'s line. False when that line or the whole queue is full:
    // `item` is then left as it was, for the caller to refuse, and the client is held back.
    bool push(const std::string& client, Item&& item, Clock::time_point now) {
        Line& line = lines_[client];
        if (size_ >= total_ || line.items.size() >= perClient_) {
            line.lastRefused = now;
            return false;
        }
        line.items.push_back(std::move(item));
        if (!line.inTurn) {
            line.inTurn = true;
            turns_.push_back(&line);
        }
        ++size_;
        return true;
    }

    // The first item of the first client in the turn order that is not held back; that client, if
    // it has more, goes to the back of the turn order, and so do the held-back clients passed over.
    // Empty when nothing waits that can be served at `now`.
    std::optional<Item> pop(Clock::time_point now) {
        Line* line = nullptr;
        for (std::size_t looked = 0; looked < turns_.size() && line == nullptr; ++looked) {
            Line* next = turns_.front();
            turns_.pop_front();
            if (heldBack(*next, now))
                turns_.push_back(next);
            else
                line = next;
        }
        if (line == nullptr) return std::nullopt;
        line->lastServed = now;
        std::optional<Item> item(std::move(line->items.front()));
        line->items.pop_front();
        --size_;
        if (line->items.empty())
            line->inTurn = false;
        else
            turns_.push_back(line);
        return item;
    }

    // Forgets `client` and everything it has waiting (it has left).
    void drop(const std::string& client) {
        auto found = lines_.find(client);
        if (found == lines_.end()) return;
        Line* line = &found->second;
        size_ -= line->items.size();
        if (line->inTurn) turns_.erase(std::find(turns_.begin(), turns_.end(), line));
        lines_.erase(found);
    }

    // When the first client held back at `now` with something waiting can be served again; empty
    // when none is.
    [[nodiscard]] std::optional<Clock::time_point> nextServable(Clock::time_point now) const {
        std::optional<Clock::time_point> next;
        for (const Line* line : turns_)
            if (heldBack(*line, now)) {
                const Clock::time_point at = std::min(line->lastRefused, line->lastServed) + holdBack_;
                if (!next || at < *next) next = at;
            }
        return next;
    }

    [[nodiscard]] std::size_t size() const { return size_; }
    // The number of clients with something waiting: one turn each is a round.
    [[nodiscard]] std::size_t clientsWaiting() const { return turns_.size(); }

private:
    // A client's line stays (empty) between its calls, until the client is dropped, so a client
    // calling in turn costs no allocation per call.
    struct Line {
        std::deque<Item> items;
        bool inTurn = false;
        Clock::time_point lastRefused{};
        Clock::time_point lastServed{};
    };

    [[nodiscard]] bool heldBack(const Line& line, Clock::time_point now) const {
        return now < line.lastRefused + holdBack_ && now < line.lastServed + holdBack_;
    }

    std::size_t perClient_;
    std::size_t total_;
    Clock::duration holdBack_;
    std::size_t size_ = 0;
    std::unordered_map<std::string, Line> lines_;  // node-based: a Line never moves
    std::deque<Line*> turns_;                      // the clients with something waiting, next first
};

}  // namespace orrery::platform
