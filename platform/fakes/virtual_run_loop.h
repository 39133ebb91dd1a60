// A run loop on virtual time, for tests: nothing runs until the test calls advance() or
// runPending(), and time moves only by advance().
//
// Rules: advance(s) runs posted work, then fires every timer due up to now + s in order of due
// time (ties in scheduling order), setting now() to each timer's due time before it fires, so every
// task of one step sees one "now"; work posted or scheduled by a task runs in the same advance when
// it falls due within it. A timer due exactly at the end of the advance fires.
//
// Wake-ups are modelled as the real loop has them: the loop wakes when it has something to run
// (posted work or a ready watch in runPending(), the timers due at one time in advance()), and work
// waiting for the next wake-up runs first then. runPending() with nothing to run is no wake-up; the
// work posted or scheduled while the loop is awake runs in the same wake-up.
#pragma once

#include <compare>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>

#include "platform/next_wake_up_work.h"
#include "platform/run_loop.h"

namespace orrery::fakes {

class VirtualRunLoop final : public platform::RunLoop {
public:
    void post(Task task) override;
    TimerId postAfter(double seconds, Task task) override;
    TimerId scheduleRepeating(double seconds, Task task) override;
    TimerId postAtNextWakeUp(double latestSeconds, Task task) override;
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
    // Where a timer stands in the queue: its due time, then the order in which it was (re)scheduled.
    struct Slot {
        double due = 0;
        std::uint64_t sequence = 0;
        auto operator<=>(const Slot&) const = default;
    };
    struct Timer {
        Task task;
        double interval = 0;  // 0: one-shot
        Slot slot;
    };
    struct Watch {
        int fd = -1;
        Task onReadable;
    };
    bool runPostedOnce();
    bool pollWatches(bool run);
    void drain();

    double now_ = 0;
    std::uint64_t nextId_ = 1;
    std::map<Slot, TimerId> queue_;
    std::map<TimerId, Timer> timers_;
    std::map<WatchId, Watch> watches_;
    platform::NextWakeUpWork waiting_{*this};
    std::mutex postedMutex_;
    std::deque<Task> posted_;
};

}  // namespace orrery::fakes
