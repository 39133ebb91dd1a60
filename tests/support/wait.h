// Waiting in real time for a condition, for tests of real processes and buses: polls `done` until
// it holds or `seconds` have passed. True when it held.
#pragma once

#include <chrono>
#include <thread>

namespace orrery::test {

template <typename Predicate>
bool waitUntil(Predicate done, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace orrery::test
