// Runs a virtual-time loop's ready work (posted tasks and readable file descriptors, such as a
// child process ending) without moving virtual time, until `done` or `seconds` of real time.
#pragma once

#include <chrono>
#include <thread>

#include "platform/fakes/virtual_run_loop.h"

namespace orrery::test {

template <typename Done>
bool pumpUntil(fakes::VirtualRunLoop& loop, Done done, double seconds = 10.0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        loop.runPending();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace orrery::test
