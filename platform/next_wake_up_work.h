// The work a run loop keeps for its next wake-up (RunLoop::postAtNextWakeUp), shared by the real
// loop and the virtual-time one so both run it by the same rules.
//
// Each piece of work remembers how many wake-ups the loop had counted when it was posted, so work
// posted while the loop is awake waits for the next wake-up rather than running in this one, and
// the loop's timer that runs it at the latest, which is cancelled once the work has run.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "platform/run_loop.h"

namespace orrery::platform {

class NextWakeUpWork {
public:
    using TimerId = RunLoop::TimerId;

    explicit NextWakeUpWork(RunLoop& loop) : loop_(loop) {}

    // Keeps `task` under `id`; `latest` is the loop's timer that calls run(id) at the latest.
    void add(TimerId id, RunLoop::Task task, TimerId latest) {
        waiting_.emplace(id, Waiting{std::move(task), wakeUps_, latest});
    }

    // Runs the work `id` if it still waits, and cancels its latest timer (nothing when that timer is
    // what calls this).
    void run(TimerId id) {
        auto it = waiting_.find(id);
        if (it == waiting_.end()) return;
        RunLoop::Task task = std::move(it->second.task);
        loop_.cancel(*forget(id));
        task();
    }

    // Forgets the work `id`; the latest timer the loop must cancel in its place, or nothing when `id`
    // is not waiting work.
    std::optional<TimerId> forget(TimerId id) {
        auto it = waiting_.find(id);
        if (it == waiting_.end()) return std::nullopt;
        const TimerId latest = it->second.latest;
        waiting_.erase(it);
        return latest;
    }

    // The loop has woken: runs, in the order posted, the work posted before this wake-up. Each may
    // cancel or post others; what it posts waits for the next wake-up.
    void wokeUp() {
        ++wakeUps_;
        if (waiting_.empty()) return;
        std::vector<TimerId> due;
        for (const auto& [id, waiting] : waiting_)
            if (waiting.wakeUpsBefore < wakeUps_) due.push_back(id);
        for (const TimerId id : due) run(id);
    }

private:
    struct Waiting {
        RunLoop::Task task;
        std::uint64_t wakeUpsBefore = 0;
        TimerId latest = 0;
    };
    RunLoop& loop_;
    std::uint64_t wakeUps_ = 0;
    std::map<TimerId, Waiting> waiting_;  // ids grow, so this is the order posted
};

}  // namespace orrery::platform
