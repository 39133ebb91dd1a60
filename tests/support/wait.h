// Waiting in real time for a condition, never for a fixed time: the one polling loop of the tests.
#pragma once

#include <chrono>
#include <thread>

namespace orrery::test {

// Checks `done` every `interval` until it holds (true) or `seconds` have passed (false). The
// deadline only bounds a broken run; the condition ends the wait.
template <typename Done>
bool waitUntil(Done&& done, double seconds = 10.0,
               std::chrono::milliseconds interval = std::chrono::milliseconds(1)) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(interval);
    }
    return true;
}

}  // namespace orrery::test
