// Requests waiting to be served, kept in one line per client and taken from the clients in turn, so
// that a client with thousands of requests waiting delays another client's request by one of its
// own, not by all of them. Each line and the whole queue have a bound: what would go past it is
// refused, and the caller answers it at once (cheaply) instead of keeping it.
#pragma once

#include <algorithm>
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
    FairQueue(std::size_t perClient, std::size_t total) : perClient_(perClient), total_(total) {}

    // Whether push would take an item of `client`'s now.
    [[nodiscard]] bool wouldTake(const std::string& client) const {
        if (size_ >= total_) return false;
        auto line = lines_.find(client);
        return line == lines_.end() || line->second.size() < perClient_;
    }

    // Adds `item` at the end of `client`'s line. False, keeping nothing, when that line or the
    // whole queue is full.
    bool push(const std::string& client, Item item) {
        if (!wouldTake(client)) return false;
        auto [line, added] = lines_.try_emplace(client);
        line->second.push_back(std::move(item));
        if (added) turns_.push_back(client);
        ++size_;
        return true;
    }

    // The first item of the client whose turn it is; that client, if it has more, goes to the back
    // of the turn order. Empty when nothing waits.
    std::optional<Item> pop() {
        if (turns_.empty()) return std::nullopt;
        std::string client = std::move(turns_.front());
        turns_.pop_front();
        auto line = lines_.find(client);
        std::optional<Item> item(std::move(line->second.front()));
        line->second.pop_front();
        --size_;
        if (line->second.empty())
            lines_.erase(line);
        else
            turns_.push_back(std::move(client));
        return item;
    }

    // Forgets everything `client` has waiting (it has left).
    void drop(const std::string& client) {
        auto line = lines_.find(client);
        if (line == lines_.end()) return;
        size_ -= line->second.size();
        lines_.erase(line);
        turns_.erase(std::find(turns_.begin(), turns_.end(), client));
    }

    [[nodiscard]] std::size_t size() const { return size_; }
    // The number of clients with something waiting: one turn each is a round.
    [[nodiscard]] std::size_t clientsWaiting() const { return turns_.size(); }

private:
    std::size_t perClient_;
    std::size_t total_;
    std::size_t size_ = 0;
    std::unordered_map<std::string, std::deque<Item>> lines_;
    std::deque<std::string> turns_;  // the clients with a non-empty line, next first
};

}  // namespace orrery::platform
