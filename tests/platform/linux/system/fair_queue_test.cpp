// The queue that takes waiting requests from the clients in turn.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/linux/system/fair_queue.h"

namespace orrery::platform {
namespace {

using Queue = FairQueue<std::string>;
using std::chrono::milliseconds;
// The queue is told the time by its caller, so the tests pass t0 plus an offset and need no
// sleeping.
const Queue::Clock::time_point t0 = Queue::Clock::now();
// With no hold-back, a refused client keeps its normal turns, so turn order and bounds can be
// tested alone.
constexpr Queue::Clock::duration kNoHoldBack{0};

// Stops when nothing can be served at `now`. Items of a client that is held back may still be
// waiting then, so a finished drain does not prove the queue empty.
std::vector<std::string> drain(Queue& queue, Queue::Clock::time_point now = t0) {
    std::vector<std::string> out;
    while (auto item = queue.pop(now)) out.push_back(*item);
    return out;
}

TEST(FairQueue, ClientsTakeTurnsAndEachKeepsItsOwnOrder) {
    Queue queue(10, 100, kNoHoldBack);
    for (const char* item : {"a1", "a2", "a3", "a4"}) ASSERT_TRUE(queue.push("a", item, t0));
    ASSERT_TRUE(queue.push("b", "b1", t0));
    ASSERT_TRUE(queue.push("c", "c1", t0));
    ASSERT_TRUE(queue.push("c", "c2", t0));
    EXPECT_EQ(queue.size(), 7u);
    EXPECT_EQ(queue.clientsWaiting(), 3u);
    // The rounds are a1 b1 c1, then a2 c2, then a3, then a4: a client with nothing left drops out
    // of the round.
    EXPECT_EQ(drain(queue), (std::vector<std::string>{"a1", "b1", "c1", "a2", "c2", "a3", "a4"}));
    EXPECT_EQ(queue.size(), 0u);
    EXPECT_EQ(queue.clientsWaiting(), 0u);
    // A client whose line emptied joins at the back again.
    ASSERT_TRUE(queue.push("b", "b2", t0));
    // This time b was pushed first, so it goes first; the earlier order of a before b is not
    // remembered.
    ASSERT_TRUE(queue.push("a", "a5", t0));
    EXPECT_EQ(drain(queue), (std::vector<std::string>{"b2", "a5"}));
}

TEST(FairQueue, AFullLineRefusesOnlyItsOwnClientAndTheWholeQueueHasABound) {
    Queue queue(2, 5, kNoHoldBack);
    EXPECT_TRUE(queue.push("a", "a1", t0));
    EXPECT_TRUE(queue.push("a", "a2", t0));
    std::string refused = "a3";
    // std::move only permits the queue to take the string. The next check shows that a refusing
    // push leaves it untouched.
    EXPECT_FALSE(queue.push("a", std::move(refused), t0));
    EXPECT_EQ(refused, "a3") << "a refused item stays with the caller, to be answered";
    EXPECT_TRUE(queue.push("b", "b1", t0));
    EXPECT_TRUE(queue.push("b", "b2", t0));
    EXPECT_TRUE(queue.push("c", "c1", t0));
    // Client d has nothing waiting, so only the total bound of 5 can refuse it.
    EXPECT_FALSE(queue.push("d", "d1", t0)) << "five wait in all";
    EXPECT_EQ(queue.size(), 5u);
    ASSERT_EQ(queue.pop(t0), "a1");
    EXPECT_TRUE(queue.push("a", "a4", t0)) << "room again once one was taken";
    // After a1 was taken, a went behind b and c. The turns are therefore b1, c1, a2, and then b2,
    // a4.
    EXPECT_EQ(drain(queue), (std::vector<std::string>{"b1", "c1", "a2", "b2", "a4"}));
}

TEST(FairQueue, ALeavingClientsItemsGoAndTheOthersKeepTheirTurns) {
    Queue queue(10, 6, kNoHoldBack);
    for (const char* item : {"a1", "a2", "a3"}) ASSERT_TRUE(queue.push("a", item, t0));
    ASSERT_TRUE(queue.push("b", "b1", t0));
    ASSERT_TRUE(queue.push("c", "c1", t0));
    queue.drop("a");
    // Dropping a client that has nothing waiting must change nothing.
    queue.drop("nobody");
    EXPECT_EQ(queue.size(), 2u);
    EXPECT_EQ(queue.clientsWaiting(), 2u);
    // Two items remain of a total bound of 6, so exactly four more fit. Had a's three still
    // counted, d2 would be refused.
    for (const char* item : {"d1", "d2", "d3", "d4"}) EXPECT_TRUE(queue.push("d", item, t0)) << "the dropped items freed room";
    EXPECT_EQ(drain(queue), (std::vector<std::string>{"b1", "c1", "d1", "d2", "d3", "d4"}));
}

TEST(FairQueue, AClientRefusedLatelyIsServedOncePerHoldBackUntilItStopsPilingUp) {
    Queue queue(2, 100, milliseconds(20));
    ASSERT_TRUE(queue.push("flood", "f1", t0));
    ASSERT_TRUE(queue.push("flood", "f2", t0));
    EXPECT_FALSE(queue.push("flood", "f3", t0));
    ASSERT_TRUE(queue.push("other", "o1", t0));
    EXPECT_FALSE(queue.nextServable(t0)) << "a client not yet served is not held back";
    EXPECT_EQ(drain(queue), (std::vector<std::string>{"f1", "o1"})) << "served once, then held back";
    EXPECT_EQ(queue.nextServable(t0), t0 + milliseconds(20));
    // Still piling up: refused again, and the other client goes on being served every round.
    ASSERT_TRUE(queue.push("flood", "f4", t0 + milliseconds(15)));
    // f2 and f4 already fill the line of two.
    EXPECT_FALSE(queue.push("flood", "f5", t0 + milliseconds(15)));
    ASSERT_TRUE(queue.push("other", "o2", t0 + milliseconds(15)));
    // Flood was served at 0 ms, so at 15 ms it is still held back. The new refusal does not
    // lengthen the wait: f2 comes out at 20 ms.
    EXPECT_EQ(drain(queue, t0 + milliseconds(15)), (std::vector<std::string>{"o2"}));
    // One hold-back after its last answer it is served once more, and held back again.
    EXPECT_EQ(drain(queue, t0 + milliseconds(20)), (std::vector<std::string>{"f2"}));
    ASSERT_TRUE(queue.push("flood", "f6", t0 + milliseconds(20)));
    EXPECT_FALSE(queue.push("flood", "f7", t0 + milliseconds(20)));
    EXPECT_EQ(drain(queue, t0 + milliseconds(20)), (std::vector<std::string>{}));
    EXPECT_EQ(queue.nextServable(t0 + milliseconds(20)), t0 + milliseconds(40));
    // Not refused for a hold-back: it takes its turns as any client does.
    EXPECT_EQ(drain(queue, t0 + milliseconds(40)), (std::vector<std::string>{"f4", "f6"}));
    // Here the empty result means that nothing is waiting; earlier it meant that a client could be
    // served at once.
    EXPECT_FALSE(queue.nextServable(t0 + milliseconds(40)));
}

}  // namespace
}  // namespace orrery::platform
