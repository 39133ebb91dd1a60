/*
 * Simulates an event loop whose clock moves only in advance(). Each timer sits in two maps kept in
 * step: queue_ orders slots by due time and sequence, timers_ holds the task by id. At a wake-up
 * waiting_ runs its work first, then come due timers, posted tasks and ready watches. The mutex
 * guards posted_ alone, so of the scheduling calls only post() may come from another thread.
 */
#include "platform/fakes/virtual_run_loop.h"

#include <poll.h>

#include <optional>
#include <vector>

namespace orrery::fakes {

void VirtualRunLoop::post(Task task) {
    std::lock_guard lock(postedMutex_);
    posted_.push_back(std::move(task));
}

VirtualRunLoop::TimerId VirtualRunLoop::postAfter(double seconds, Task task) {
    const TimerId id = nextId_++;
    const Slot slot{now_ + seconds, id};
    queue_.emplace(slot, id);
    timers_.emplace(id, Timer{std::move(task), 0, slot});
    return id;
}

VirtualRunLoop::TimerId VirtualRunLoop::scheduleRepeating(double seconds, Task task) {
    const TimerId id = postAfter(seconds, std::move(task));
    timers_.at(id).interval = seconds;
    return id;
}

VirtualRunLoop::TimerId VirtualRunLoop::postAtNextWakeUp(double latestSeconds, Task task) {
    const TimerId id = nextId_++;
    // The deadline timer gets an id of its own, different from the one returned; waiting_ keeps
    // the pair so that cancel() can remove the timer too.
    waiting_.add(id, std::move(task), postAfter(latestSeconds, [this, id] { waiting_.run(id); }));
    return id;
}

void VirtualRunLoop::cancel(TimerId id) {
    if (auto latest = waiting_.forget(id)) id = *latest;
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    queue_.erase(it->second.slot);
    timers_.erase(it);
}

VirtualRunLoop::WatchId VirtualRunLoop::watchReadable(int fd, Task onReadable) {
    const WatchId id = nextId_++;
    watches_.emplace(id, Watch{fd, std::move(onReadable)});
    return id;
}

void VirtualRunLoop::unwatch(WatchId id) { watches_.erase(id); }

bool VirtualRunLoop::runPostedOnce() {
    std::deque<Task> batch;
    {
        std::lock_guard lock(postedMutex_);
        batch.swap(posted_);
    }
    // Run outside the lock, so a task may post more without deadlock; that work joins the next
    // batch.
    for (auto& task : batch) task();
    return !batch.empty();
}

// Whether a watch is ready; with `run`, runs the ready ones' callbacks too.
bool VirtualRunLoop::pollWatches(bool run) {
    if (watches_.empty()) return false;
    std::vector<pollfd> fds;
    std::vector<WatchId> ids;
    for (const auto& [id, watch] : watches_) {
        fds.push_back(pollfd{watch.fd, POLLIN, 0});
        ids.push_back(id);
    }
    if (::poll(fds.data(), fds.size(), 0) <= 0) return false;
    if (!run) return true;
    bool any = false;
    for (std::size_t i = 0; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        auto it = watches_.find(ids[i]);
        if (it == watches_.end()) continue;  // removed by an earlier callback
        Task task = it->second.onReadable;  // the callback may unwatch itself
        task();
        any = true;
    }
    return any;
}

void VirtualRunLoop::drain() {
    // Ends when a pass finds neither kind of work, so a watch callback must consume its input or
    // unwatch, or the descriptor stays ready and the loop goes on.
    while (runPostedOnce() || pollWatches(true)) {
    }
}

void VirtualRunLoop::runPending() {
    bool posted = false;
    {
        std::lock_guard lock(postedMutex_);
        posted = !posted_.empty();
    }
    if (!posted && !pollWatches(false)) return;  // nothing to wake up for
    waiting_.wokeUp();
    drain();
}

void VirtualRunLoop::advance(double seconds) {
    const double end = now_ + seconds;
    runPending();
    std::optional<double> awakeAt;  // the due time whose wake-up this is
    while (!queue_.empty() && queue_.begin()->first.due <= end) {
        if (awakeAt != queue_.begin()->first.due) {
            awakeAt = now_ = queue_.begin()->first.due;
            waiting_.wokeUp();  // may cancel or add timers: the queue is looked at again
            continue;
        }
        const auto [slot, id] = *queue_.begin();
        queue_.erase(queue_.begin());
        auto it = timers_.find(id);
        Timer& timer = it->second;
        now_ = slot.due;
        Task task = timer.task;
        if (timer.interval > 0) {
            // Queued again before the task runs, so the task can cancel its own timer. The next
            // due time counts from the last one: an interval of 5 set at time 0 fires at 5 and 10
            // during advance(10) and leaves 15 queued. The new sequence puts it behind timers
            // already queued for the same time.
            timer.slot = Slot{slot.due + timer.interval, nextId_++};
            queue_.emplace(timer.slot, id);
        } else {
            timers_.erase(it);
        }
        task();
        drain();
    }
    now_ = end;
    runPending();
}

}  // namespace orrery::fakes
