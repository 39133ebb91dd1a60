// The rhythm the three periodic readers share, on virtual time, with a refresh that ends when the
// test says (as the profiler run and the watch cycle do) or at once (as the cache's does).
#include <gtest/gtest.h>

#include <deque>
#include <memory>

#include "helper/core/refresher.h"
#include "platform/fakes/manual_events.h"
#include "platform/fakes/virtual_run_loop.h"

namespace orrery::helper {
namespace {

class RefresherTest : public ::testing::Test {
protected:
    // A refresher whose refreshes stay in progress until finish(); with `immediate`, each ends
    // inside the call.
    std::unique_ptr<SleepAwareRefresher> make(double interval, bool immediate = false) {
        return std::make_unique<SleepAwareRefresher>(loop, events, interval, [this, immediate](SleepAwareRefresher::Done done) {
            ++started;
            if (immediate) done();
            else pending.push_back(std::move(done));
        });
    }
    void finish() {
        ASSERT_FALSE(pending.empty());
        auto done = std::move(pending.front());
        pending.pop_front();
        done();
    }

    fakes::VirtualRunLoop loop;
    fakes::ManualEvents events;
    int started = 0;
    std::deque<SleepAwareRefresher::Done> pending;
};

TEST_F(RefresherTest, NoRhythmBeforeStartThenOnceAtStartAndEveryInterval) {
    auto refresher = make(40.0, /*immediate=*/true);
    events.sendDidWake();
    loop.advance(40.0);
    EXPECT_EQ(started, 0) << "neither a wake nor the time refreshes before start()";

    refresher->start();
    EXPECT_EQ(started, 1);
    loop.advance(39.5);
    EXPECT_EQ(started, 1);
    loop.advance(0.5);
    EXPECT_EQ(started, 2);
    loop.advance(80.0);
    EXPECT_EQ(started, 4);
}

TEST_F(RefresherTest, EveryTriggerDuringARefreshIsDroppedNotQueued) {
    auto refresher = make(5.0);
    refresher->start();
    ASSERT_EQ(pending.size(), 1u);
    refresher->refresh();
    events.sendWillSleep();
    events.sendDidWake();
    loop.advance(5.0);
    EXPECT_EQ(started, 1);
    finish();
    loop.advance(4.5);  // binary fractions: the sum is exactly the 10 s tick
    EXPECT_EQ(started, 1) << "nothing was queued behind the refresh";
    loop.advance(0.5);
    EXPECT_EQ(started, 2) << "the timer keeps its rhythm";
}

TEST_F(RefresherTest, SleepOnlyMarksAndWakeRefreshesAtOnce) {
    auto refresher = make(5.0);
    refresher->start();
    events.sendWillSleep();
    finish();  // a refresh in progress at will-sleep ends as usual
    loop.advance(30.0);
    refresher->refresh();
    EXPECT_EQ(started, 1) << "no refresh while asleep";

    loop.advance(2.0);  // between two ticks
    events.sendDidWake();
    EXPECT_EQ(started, 2);
    finish();
    loop.advance(3.0);  // the tick at 35 s
    EXPECT_EQ(started, 3);
}

TEST_F(RefresherTest, RefreshersOnOneSourceAreIndependent) {
    auto fast = make(5.0, /*immediate=*/true);
    auto slow = make(40.0);
    fast->start();
    slow->start();
    EXPECT_EQ(started, 2);
    loop.advance(10.0);
    EXPECT_EQ(started, 4) << "the slow refresher's run does not hold up the fast one";
    EXPECT_EQ(pending.size(), 1u) << "the slow refresher's first refresh is still in progress";
}

TEST_F(RefresherTest, ADestroyedRefresherHearsNothingAndALateDoneIsHarmless) {
    auto refresher = make(5.0);
    refresher->start();
    refresher.reset();
    EXPECT_EQ(loop.pendingTimers(), 0u) << "its timer is cancelled";
    finish();  // the refresh ends after its refresher
    events.sendWillSleep();
    events.sendDidWake();
    loop.advance(100.0);
    EXPECT_EQ(started, 1);
}

}  // namespace
}  // namespace orrery::helper
