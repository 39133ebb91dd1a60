// The real run loop: sd-event on CLOCK_MONOTONIC, with an eventfd through which other threads post
// work. The main loop also ends cleanly on SIGTERM and SIGINT.
//
// The loop is driven a step at a time (prepare, wait, dispatch): work waiting for the next wake-up
// runs right after each wait, before the first source of that wake-up is dispatched.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "common/expected.h"
#include "platform/next_wake_up_work.h"
#include "platform/run_loop.h"

struct sd_event;
struct sd_event_source;

namespace orrery::platform {

class SdEventRunLoop final : public RunLoop {
public:
    // With `handleTerminationSignals`, SIGTERM and SIGINT are blocked for the calling thread (and
    // so for every thread it starts later) and end run() instead. The reason when sd-event cannot
    // be set up.
    static Expected<std::unique_ptr<SdEventRunLoop>> create(bool handleTerminationSignals);
    ~SdEventRunLoop() override;
    SdEventRunLoop(const SdEventRunLoop&) = delete;
    SdEventRunLoop& operator=(const SdEventRunLoop&) = delete;

    void post(Task task) override;
    TimerId postAfter(double seconds, Task task) override;
    TimerId scheduleRepeating(double seconds, Task task) override;
    TimerId postAtNextWakeUp(double latestSeconds, Task task) override;
    void cancel(TimerId id) override;
    WatchId watchReadable(int fd, Task onReadable) override;
    void unwatch(WatchId id) override;
    [[nodiscard]] double now() const override;
    void run() override;
    void stop() override;

private:
    SdEventRunLoop() = default;
    struct Timer;
    struct Watch;
    static int onPosted(sd_event_source*, int, unsigned, void*);
    static int onTimer(sd_event_source*, unsigned long, void*);
    static int onReadable(sd_event_source*, int, unsigned, void*);
    TimerId addTimer(double seconds, double interval, Task task);

    sd_event* event_ = nullptr;
    sd_event_source* postSource_ = nullptr;
    int postFd_ = -1;
    bool stopRequested_ = false;
    // When the current step began as the timers see it: the start (until run()), or while a
    // timer's task runs, the time that timer was due.
    std::optional<std::uint64_t> anchorUsec_;
    std::mutex postMutex_;
    std::deque<Task> posted_;
    std::uint64_t nextId_ = 1;
    std::map<TimerId, std::unique_ptr<Timer>> timers_;
    std::map<WatchId, std::unique_ptr<Watch>> watches_;
    NextWakeUpWork waiting_{*this};  // counts the waits of run() as wake-ups
};

}  // namespace orrery::platform
