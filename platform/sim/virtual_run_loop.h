// A run loop on virtual time, for tests: nothing runs until the test calls advance() or
// runPending(), and time moves only by advance().
//
// Rules: advance(s) runs posted work, then fires every timer due up to now + s in order of due
// time (ties in scheduling order), setting now() to each timer's due time before it fires, so every
// task of one step sees one "now"; work posted or scheduled by a task runs in the same advance when
// it falls due within it. A timer due exactly at the end of the advance fires.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <utility>

#include "platform/run_loop.h"

namespace orrery::sim {

class VirtualRunLoop final : public platform::RunLoop {
public:
    void post(Task task) override;
    TimerId postAfter(double seconds, Task task) override;
    TimerId scheduleRepeating(double seconds, Task task) override;
    void cancel(TimerId id) override;
    // File descriptors are polled (without waiting) at every step of advance() and runPending().
    WatchId watchReadable(int fd, Task onReadable) override;
    void unwatch(WatchId id) override;
    [[nodiscard]] double now() const override { return now_; }
    // Runs posted work until none is left; a real loop is not needed in tests.
    void run() override { runPending(); }
    void stop() override {}

    void advance(double seconds);
    // Runs posted work (including work posted from other threads) and ready watches until idle.
    void runPending();
    [[nodiscard]] std::size_t pendingTimers() const { return timers_.size(); }

private:
    struct Timer {
        Task task;
        double interval = 0;  // 0: one-shot
    };
    bool runPostedOnce();
    bool pollWatches();

    double now_ = 0;
    std::uint64_t nextId_ = 1;
    // (due, sequence) -> timer id
    std::map<std::pair<double, std::uint64_t>, TimerId> queue_;
    std::map<TimerId, std::pair<Timer, std::pair<double, std::uint64_t>>> timers_;
    std::map<WatchId, std::pair<int, Task>> watches_;
    std::mutex postedMutex_;
    std::deque<Task> posted_;
};

}  // namespace orrery::sim
