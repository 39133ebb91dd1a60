// Runs a virtual-time loop's ready work (posted tasks and readable file descriptors, such as a
// child process ending) without moving virtual time, until `done` or `seconds` of real time.
#pragma once

#include "platform/fakes/virtual_run_loop.h"
#include "tests/support/wait.h"

namespace orrery::test {

template <typename Done>
bool pumpUntil(fakes::VirtualRunLoop& loop, Done done, double seconds = 10.0) {
    return waitUntil(
        [&] {
            if (done()) return true;
            loop.runPending();
            return false;
        },
        seconds);
}

// As pumpUntil, and wakes the loop every time, as other work would (a request, an event): what
// waits for the loop's next wake-up (a process runner's look at its children) runs each time.
template <typename Done>
bool wakeUntil(fakes::VirtualRunLoop& loop, Done done, double seconds = 10.0) {
    return waitUntil(
        [&] {
            if (done()) return true;
            loop.post([] {});
            loop.runPending();
            return false;
        },
        seconds);
}

}  // namespace orrery::test
