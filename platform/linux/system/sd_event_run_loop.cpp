#include "platform/linux/system/sd_event_run_loop.h"

#include <sys/eventfd.h>
#include <systemd/sd-event.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <string>

namespace orrery::platform {

namespace {
constexpr std::uint64_t kAccuracyUsec = 10'000;  // lets the kernel coalesce wake-ups a little
// How far a new timer's start may be moved back to the step's anchor (see addTimer).
constexpr std::uint64_t kAnchorToleranceUsec = 250'000;

std::uint64_t toUsec(double seconds) {
    return seconds <= 0 ? 0 : static_cast<std::uint64_t>(seconds * 1e6 + 0.5);
}

void check(int r, const char* what) {
    if (r < 0) throw std::runtime_error(std::string("sd-event: ") + what + ": " + std::strerror(-r));
}
}  // namespace

struct SdEventRunLoop::Timer {
    SdEventRunLoop* loop;
    TimerId id;
    sd_event_source* source = nullptr;
    Task task;
    std::uint64_t intervalUsec;
    std::uint64_t dueUsec;
};

struct SdEventRunLoop::Watch {
    sd_event_source* source = nullptr;
    Task task;
};

Expected<std::unique_ptr<SdEventRunLoop>> SdEventRunLoop::create(bool handleTerminationSignals) {
    std::unique_ptr<SdEventRunLoop> loop(new SdEventRunLoop());
    auto failed = [](const char* what, int error) {
        return unexpected(std::string("cannot set up the event loop: ") + what + ": " + std::strerror(error));
    };
    if (int r = sd_event_new(&loop->event_); r < 0) return failed("sd_event_new", -r);
    loop->postFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (loop->postFd_ < 0) return failed("eventfd", errno);
    if (int r = sd_event_add_io(loop->event_, &loop->postSource_, loop->postFd_, EPOLLIN, &SdEventRunLoop::onPosted,
                                loop.get());
        r < 0)
        return failed("post source", -r);
    if (handleTerminationSignals) {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGTERM);
        sigaddset(&set, SIGINT);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        // A null handler makes sd-event leave the loop.
        if (int r = sd_event_add_signal(loop->event_, nullptr, SIGTERM, nullptr, nullptr); r < 0)
            return failed("SIGTERM", -r);
        if (int r = sd_event_add_signal(loop->event_, nullptr, SIGINT, nullptr, nullptr); r < 0)
            return failed("SIGINT", -r);
    }
    return loop;
}

SdEventRunLoop::~SdEventRunLoop() {
    if (event_ == nullptr) return;
    for (auto& [id, timer] : timers_) sd_event_source_disable_unref(timer->source);
    for (auto& [id, watch] : watches_) sd_event_source_disable_unref(watch->source);
    sd_event_source_disable_unref(postSource_);
    if (postFd_ >= 0) ::close(postFd_);
    sd_event_unref(event_);
}

void SdEventRunLoop::post(Task task) {
    {
        std::lock_guard lock(postMutex_);
        posted_.push_back(std::move(task));
    }
    const std::uint64_t one = 1;
    // EAGAIN only when the counter is saturated, in which case the loop is woken anyway.
    [[maybe_unused]] auto n = ::write(postFd_, &one, sizeof one);
}

int SdEventRunLoop::onPosted(sd_event_source*, int fd, unsigned, void* userdata) {
    auto* self = static_cast<SdEventRunLoop*>(userdata);
    std::uint64_t count;
    [[maybe_unused]] auto n = ::read(fd, &count, sizeof count);
    std::deque<Task> batch;
    {
        std::lock_guard lock(self->postMutex_);
        batch.swap(self->posted_);
    }
    for (auto& task : batch) task();
    return 0;
}

RunLoop::TimerId SdEventRunLoop::addTimer(double seconds, double interval, Task task) {
    auto timer = std::make_unique<Timer>();
    timer->loop = this;
    timer->id = nextId_++;
    timer->task = std::move(task);
    timer->intervalUsec = toUsec(interval);
    // One "now" per step: a timer made while the program starts, or by the task of a timer, counts
    // from the same instant as the others of that step (the start, or when that timer was due), so
    // timers of the same rhythm fall due together and share one wake-up instead of waking the
    // process a few milliseconds apart. A step that ran long counts from the real time instead.
    std::uint64_t nowUsec = 0;
    const bool notYetRun = sd_event_now(event_, CLOCK_MONOTONIC, &nowUsec) > 0;
    if (notYetRun && !anchorUsec_) anchorUsec_ = nowUsec;
    std::uint64_t startUsec = nowUsec;
    if (anchorUsec_ && *anchorUsec_ <= nowUsec && nowUsec - *anchorUsec_ <= kAnchorToleranceUsec)
        startUsec = *anchorUsec_;
    timer->dueUsec = startUsec + toUsec(seconds);
    check(sd_event_add_time(event_, &timer->source, CLOCK_MONOTONIC, timer->dueUsec, kAccuracyUsec,
                            &SdEventRunLoop::onTimer, timer.get()),
          "timer");
    const TimerId id = timer->id;
    timers_.emplace(id, std::move(timer));
    return id;
}

RunLoop::TimerId SdEventRunLoop::postAfter(double seconds, Task task) { return addTimer(seconds, 0, std::move(task)); }

RunLoop::TimerId SdEventRunLoop::scheduleRepeating(double seconds, Task task) {
    return addTimer(seconds, seconds, std::move(task));
}

int SdEventRunLoop::onTimer(sd_event_source* source, unsigned long nowUsec, void* userdata) {
    auto* timer = static_cast<Timer*>(userdata);
    SdEventRunLoop* self = timer->loop;
    self->anchorUsec_ = timer->dueUsec;
    struct ClearAnchor {
        SdEventRunLoop* loop;
        ~ClearAnchor() { loop->anchorUsec_.reset(); }
    } clearAnchor{self};
    if (timer->intervalUsec == 0) {
        Task task = std::move(timer->task);
        sd_event_source_disable_unref(source);
        self->timers_.erase(timer->id);
        task();
        return 0;
    }
    // Keep the rhythm: the next tick is one interval after this one was due; ticks missed while
    // the loop was busy (or the machine suspended) are not replayed.
    timer->dueUsec += timer->intervalUsec;
    if (timer->dueUsec <= nowUsec) timer->dueUsec = nowUsec + timer->intervalUsec;
    sd_event_source_set_time(source, timer->dueUsec);
    sd_event_source_set_enabled(source, SD_EVENT_ONESHOT);
    Task task = timer->task;  // the task may cancel its own timer
    task();
    return 0;
}

RunLoop::TimerId SdEventRunLoop::postAtNextWakeUp(double latestSeconds, Task task) {
    const TimerId id = nextId_++;
    // The latest time is an ordinary timer: made in the same step as a timer of the same rhythm,
    // it falls due with it and shares its wake-up too.
    waiting_.add(id, std::move(task), addTimer(latestSeconds, 0, [this, id] { waiting_.run(id); }));
    return id;
}

void SdEventRunLoop::cancel(TimerId id) {
    if (auto latest = waiting_.forget(id)) id = *latest;
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    sd_event_source_disable_unref(it->second->source);
    timers_.erase(it);
}

RunLoop::WatchId SdEventRunLoop::watchReadable(int fd, Task onReadable) {
    auto watch = std::make_unique<Watch>();
    watch->task = std::move(onReadable);
    check(sd_event_add_io(event_, &watch->source, fd, EPOLLIN, &SdEventRunLoop::onReadable, watch.get()), "io");
    const WatchId id = nextId_++;
    watches_.emplace(id, std::move(watch));
    return id;
}

int SdEventRunLoop::onReadable(sd_event_source*, int, unsigned, void* userdata) {
    auto* watch = static_cast<Watch*>(userdata);
    Task task = watch->task;  // the task may unwatch itself
    task();
    return 0;
}

void SdEventRunLoop::unwatch(WatchId id) {
    auto it = watches_.find(id);
    if (it == watches_.end()) return;
    sd_event_source_disable_unref(it->second->source);
    watches_.erase(it);
}

double SdEventRunLoop::now() const {
    std::uint64_t usec = 0;
    if (sd_event_now(event_, CLOCK_MONOTONIC, &usec) < 0) {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
    }
    return static_cast<double>(usec) / 1e6;
}

void SdEventRunLoop::run() {
    // Iterates by hand rather than with sd_event_loop(), whose exit finishes the loop for good:
    // stop() only ends this run, so the loop can run again. A termination signal does finish it.
    stopRequested_ = false;
    anchorUsec_.reset();  // the start's step is over
    while (!stopRequested_) {
        // One step, as sd_event_run() takes it, with the work waiting for a wake-up run between the
        // wait and the dispatch. A step whose sources were already pending (several fell due in
        // the same wake-up) does not wait, and is not a wake-up.
        int r = sd_event_prepare(event_);
        if (r == 0) {
            r = sd_event_wait(event_, UINT64_MAX);
            if (r >= 0) waiting_.wokeUp();
        }
        if (r < 0) break;
        if (r > 0 && sd_event_dispatch(event_) < 0) break;
        if (sd_event_get_state(event_) == SD_EVENT_FINISHED) break;
    }
}

void SdEventRunLoop::stop() {
    post([this] { stopRequested_ = true; });
}

namespace {
std::unique_ptr<SdEventRunLoop>& mainLoopSlot() {
    static std::unique_ptr<SdEventRunLoop> loop;
    return loop;
}
}  // namespace

Expected<RunLoop*> createMainRunLoop() {
    auto& slot = mainLoopSlot();
    if (!slot) {
        auto created = SdEventRunLoop::create(true);
        if (!created) return unexpected(created.error());
        slot = std::move(*created);
    }
    return static_cast<RunLoop*>(slot.get());
}

RunLoop& mainRunLoop() {
    auto& slot = mainLoopSlot();
    if (!slot) std::abort();  // the program's entry creates it first
    return *slot;
}

}  // namespace orrery::platform
