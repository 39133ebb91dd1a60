// The real run loop's timers share wake-ups: timers made in one step (the program's start, or the
// task of a timer) count from the same instant, so those of the same rhythm fall due at the same
// time and the thread sleeps once for them all. A wake-up is a voluntary context switch of the
// loop's thread (the loop sleeps in epoll_wait and nothing else here makes it wait). On a busy
// machine the thread can also be made to wait from outside (a page read back from disk, say), so a
// scenario is run up to three times and the fewest sleeps count: a loop that does not share its
// wake-ups sleeps too often every time.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/system/sd_event_run_loop.h"

namespace orrery::platform {
namespace {

long sleepsOfThisThread() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
}

// Runs `loop` until its scenario stops it (or 20 s have passed: a bound on a broken run, not a
// wait) and returns how often the thread slept meanwhile.
long sleepsOfRun(SdEventRunLoop& loop) {
    loop.postAfter(20, [&] { loop.stop(); });
    const long before = sleepsOfThisThread();
    loop.run();
    return sleepsOfThisThread() - before;
}

std::unique_ptr<SdEventRunLoop> makeLoop() {
    auto created = SdEventRunLoop::create(false);
    EXPECT_TRUE(created) << created.error();
    return created ? std::move(*created) : nullptr;
}

// Runs `scenario` (which builds its loop, runs it and returns the sleeps it counted) until it
// sleeps `expected` times, at most three times; returns the fewest sleeps seen.
template <typename Scenario>
long fewestSleeps(long expected, Scenario scenario) {
    long fewest = scenario();
    for (int attempt = 1; attempt < 3 && fewest != expected; ++attempt) fewest = std::min(fewest, scenario());
    return fewest;
}

TEST(SdEventRunLoopTimers, TimersMadeWhileStartingFallDueTogether) {
    const long sleeps = fewestSleeps(2, [] {
        auto loop = makeLoop();
        if (!loop) return -1L;
        std::vector<double> fired;
        loop->scheduleRepeating(0.3, [&] { fired.push_back(loop->now()); });
        // The rest of the start takes a while; the second timer still keeps the first one's rhythm.
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        loop->scheduleRepeating(0.6, [&] {
            fired.push_back(loop->now());
            loop->stop();
        });
        const long counted = sleepsOfRun(*loop);
        EXPECT_EQ(fired.size(), 3u);
        return counted;
    });
    EXPECT_EQ(sleeps, 2) << "0.3 s, then 0.6 s for both timers";
}

TEST(SdEventRunLoopTimers, ADelayMadeByATimersTaskCountsFromWhenThatTimerWasDue) {
    const long sleeps = fewestSleeps(3, [] {
        auto loop = makeLoop();
        if (!loop) return -1L;
        int ticks = 0;
        bool delayedRan = false;
        // Due just before the first tick, and slow (as a refresh reading sensors): the tick's task
        // then runs in a later iteration of the loop, whose time is well past the tick's.
        loop->postAfter(0.19, [] { std::this_thread::sleep_for(std::chrono::milliseconds(40)); });
        loop->scheduleRepeating(0.2, [&] {
            if (++ticks == 1)
                loop->postAfter(0.2, [&] {
                    delayedRan = true;
                    loop->stop();
                });
        });
        const long counted = sleepsOfRun(*loop);
        EXPECT_TRUE(delayedRan);
        EXPECT_EQ(ticks, 2);
        return counted;
    });
    EXPECT_EQ(sleeps, 3) << "0.2 s, the slow task's own sleep, then 0.4 s for the second tick and the delay";
}

TEST(SdEventRunLoopTimers, AStepThatRanLongCountsFromTheRealTime) {
    auto loop = makeLoop();
    ASSERT_TRUE(loop);
    const auto start = std::chrono::steady_clock::now();
    loop->postAfter(0.05, [] {});  // anchors the start
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    std::chrono::steady_clock::time_point fired;
    loop->postAfter(0.2, [&] {
        fired = std::chrono::steady_clock::now();
        loop->stop();
    });
    loop->postAfter(20, [&] { loop->stop(); });
    loop->run();
    // Counted from the anchor it would have been due at once; from the real time, 0.2 s later.
    EXPECT_GE(fired - start, std::chrono::milliseconds(600));
}

// Work for the next wake-up rides on the wake-up of a timer (or anything else) and runs before the
// work that woke the loop: it costs no sleep of its own.
TEST(SdEventRunLoopNextWakeUp, RunsFirstAtTheNextWakeUpWithoutOneOfItsOwn) {
    const long sleeps = fewestSleeps(2, [] {
        auto loop = makeLoop();
        if (!loop) return -1L;
        std::vector<std::string> order;
        int ticks = 0;
        loop->scheduleRepeating(0.2, [&] {
            order.push_back("tick " + std::to_string(++ticks));
            if (ticks == 1) {
                loop->postAtNextWakeUp(10, [&] { order.push_back("waiting"); });
                loop->post([&] { order.push_back("posted in the tick"); });
            }
            if (ticks == 2) loop->stop();
        });
        const long counted = sleepsOfRun(*loop);
        // The tick's own posted work is new work after the tick's step: the waiting work goes first.
        EXPECT_EQ(order, (std::vector<std::string>{"tick 1", "waiting", "posted in the tick", "tick 2"}));
        return counted;
    });
    EXPECT_EQ(sleeps, 2) << "one per tick";
}

TEST(SdEventRunLoopNextWakeUp, RunsAtTheLatestTimeWhenNothingWakesTheLoopAndCanBeCancelled) {
    auto loop = makeLoop();
    ASSERT_TRUE(loop);
    const auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point ran;
    bool cancelledRan = false;
    const auto cancelled = loop->postAtNextWakeUp(0.1, [&] { cancelledRan = true; });
    loop->postAtNextWakeUp(0.3, [&] {
        ran = std::chrono::steady_clock::now();
        loop->stop();
    });
    loop->cancel(cancelled);
    loop->postAfter(20, [&] { loop->stop(); });
    loop->run();
    EXPECT_FALSE(cancelledRan);
    EXPECT_GE(ran - start, std::chrono::milliseconds(300));
    EXPECT_LT(ran - start, std::chrono::seconds(10));
}

}  // namespace
}  // namespace orrery::platform
