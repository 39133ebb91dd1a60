// The main run loop of a program: timers, delayed work, work posted from other threads and file
// descriptors, all run on the one thread that calls run().
//
// Everything that changes a program's state runs here. `post` is the only operation that other
// threads may call; every other operation belongs to the loop's own thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "common/expected.h"

namespace orrery::platform {

class RunLoop {
public:
    using Task = std::function<void()>;
    using TimerId = std::uint64_t;
    using WatchId = std::uint64_t;

    virtual ~RunLoop() = default;

    // Thread-safe: runs `task` on the loop's thread, soon, in posting order.
    virtual void post(Task task) = 0;
    // Runs `task` once, `seconds` from now.
    virtual TimerId postAfter(double seconds, Task task) = 0;
    // Runs `task` every `seconds`, first `seconds` from now, keeping its rhythm.
    virtual TimerId scheduleRepeating(double seconds, Task task) = 0;
    // Runs `task` once, the next time the loop turns to new work after the current step (a timer
    // due, a descriptor ready, work posted), before that work runs; or `latestSeconds` from now if
    // no new work has come by then. For work that can wait: while the loop has other work at least
    // every `latestSeconds`, it costs no wake-up of its own, and whatever wakes the loop finds it done.
    virtual TimerId postAtNextWakeUp(double latestSeconds, Task task) = 0;
    // Cancels a pending one-shot or repeating timer, or work waiting for the next wake-up; unknown
    // ids are ignored.
    virtual void cancel(TimerId id) = 0;

    // Calls `onReadable` each time `fd` becomes readable (or hung up) until unwatched.
    virtual WatchId watchReadable(int fd, Task onReadable) = 0;
    virtual void unwatch(WatchId id) = 0;

    // Seconds on the loop's monotonic clock.
    [[nodiscard]] virtual double now() const = 0;

    // Runs until stop() (or, on the real loop, SIGTERM or SIGINT).
    virtual void run() = 0;
    // Makes run() return after the current task. Thread-safe.
    virtual void stop() = 0;
};

// Creates the process's main run loop on the calling thread, which will run it; SIGTERM and SIGINT
// then end run(). Call first in the program's entry, before any other thread is started (they
// inherit the signal mask). The reason when it cannot be set up.
Expected<RunLoop*> createMainRunLoop();
// The loop createMainRunLoop made. Asking before it is a programming error and ends the process.
RunLoop& mainRunLoop();

}  // namespace orrery::platform
