// The real run loop's timers share wake-ups: timers made in one step (the program's start, or the
// task of a timer) count from the same instant, so those of the same rhythm fall due at the same
// time and the thread sleeps once for them all. A wake-up is a voluntary context switch of the
// loop's thread (the loop sleeps in epoll_wait and nothing else here makes it wait).
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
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

std::unique_ptr<SdEventRunLoop> makeLoop() {
    auto created = SdEventRunLoop::create(false);
    EXPECT_TRUE(created) << created.error();
    return created ? std::move(*created) : nullptr;
}

TEST(SdEventRunLoopTimers, TimersMadeWhileStartingFallDueTogether) {
    auto loop = makeLoop();
    ASSERT_TRUE(loop);
    std::vector<double> fired;
    loop->scheduleRepeating(0.3, [&] { fired.push_back(loop->now()); });
    // The rest of the start takes a while; the second timer still keeps the first one's rhythm.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    loop->scheduleRepeating(0.6, [&] {
        fired.push_back(loop->now());
        loop->stop();
    });
    loop->postAfter(20, [&] { loop->stop(); });  // a bound on a broken run, not a wait
    const long before = sleepsOfThisThread();
    loop->run();
    const long sleeps = sleepsOfThisThread() - before;
    ASSERT_EQ(fired.size(), 3u);
    EXPECT_EQ(sleeps, 2) << "0.3 s, then 0.6 s for both timers";
}

TEST(SdEventRunLoopTimers, ADelayMadeByATimersTaskCountsFromWhenThatTimerWasDue) {
    auto loop = makeLoop();
    ASSERT_TRUE(loop);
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
    loop->postAfter(20, [&] { loop->stop(); });
    const long before = sleepsOfThisThread();
    loop->run();
    const long sleeps = sleepsOfThisThread() - before;
    EXPECT_TRUE(delayedRan);
    EXPECT_EQ(ticks, 2);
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

}  // namespace
}  // namespace orrery::platform
