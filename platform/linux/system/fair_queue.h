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

    // Adds `item` at the end of `client`'s line. False when that line or the whole queue is full:
    // `item` is then left as it was, for the caller to refuse.
    bool push(const std::string& client, Item&& item) {
        if (size_ >= total_) return false;
        Line& line = lines_[client];
        if (line.items.size() >= perClient_) return false;
        line.items.push_back(std::move(item));
        if (!line.inTurn) {
            line.inTurn = true;
            turns_.push_back(&line);
        }
        ++size_;
        return true;
    }

    // The first item of the client whose turn it is; that client, if it has more, goes to the back
    // of the turn order. Empty when nothing waits.
    std::optional<Item> pop() {
        if (turns_.empty()) return std::nullopt;
        Line* line = turns_.front();
        turns_.pop_front();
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

    [[nodiscard]] std::size_t size() const { return size_; }
    // The number of clients with something waiting: one turn each is a round.
    [[nodiscard]] std::size_t clientsWaiting() const { return turns_.size(); }

private:
    // A client's line stays (empty) between its calls, until the client is dropped, so a client
    // calling in turn costs no allocation per call.
    struct Line {
        std::deque<Item> items;
        bool inTurn = false;
    };
    std::size_t perClient_;
    std::size_t total_;
    std::size_t size_ = 0;
    std::unordered_map<std::string, Line> lines_;  // node-based: a Line never moves
    std::deque<Line*> turns_;                      // the clients with something waiting, next first
};

}  // namespace orrery::platform
