// The queue that takes waiting requests from the clients in turn.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/linux/system/fair_queue.h"

namespace orrery::platform {
namespace {

std::vector<std::string> drain(FairQueue<std::string>& queue) {
    std::vector<std::string> out;
    while (auto item = queue.pop()) out.push_back(*item);
    return out;
}

TEST(FairQueue, ClientsTakeTurnsAndEachKeepsItsOwnOrder) {
    FairQueue<std::string> queue(10, 100);
    for (const char* item : {"a1", "a2", "a3", "a4"}) ASSERT_TRUE(queue.push("a", item));
    ASSERT_TRUE(queue.push("b", "b1"));
    ASSERT_TRUE(queue.push("c", "c1"));
    ASSERT_TRUE(queue.push("c", "c2"));
    EXPECT_EQ(queue.size(), 7u);
    EXPECT_EQ(queue.clientsWaiting(), 3u);
    EXPECT_EQ(drain(queue), (std::vector<std::string>{"a1", "b1", "c1", "a2", "c2", "a3", "a4"}));
    EXPECT_EQ(queue.size(), 0u);
    EXPECT_EQ(queue.clientsWaiting(), 0u);
    // A client whose line emptied joins at the back again.
    ASSERT_TRUE(queue.push("b", "b2"));
    ASSERT_TRUE(queue.push("a", "a5"));
    EXPECT_EQ(drain(queue), (std::vector<std::string>{"b2", "a5"}));
}

TEST(FairQueue, AFullLineRefusesOnlyItsOwnClientAndTheWholeQueueHasABound) {
    FairQueue<std::string> queue(2, 5);
    EXPECT_TRUE(queue.push("a", "a1"));
    EXPECT_TRUE(queue.push("a", "a2"));
    std::string refused = "a3";
    EXPECT_FALSE(queue.push("a", std::move(refused)));
    EXPECT_EQ(refused, "a3") << "a refused item stays with the caller, to be answered";
    EXPECT_TRUE(queue.push("b", "b1"));
    EXPECT_TRUE(queue.push("b", "b2"));
    EXPECT_TRUE(queue.push("c", "c1"));
    EXPECT_FALSE(queue.push("d", "d1")) << "five wait in all";
    EXPECT_EQ(queue.size(), 5u);
    ASSERT_EQ(queue.pop(), "a1");
    EXPECT_TRUE(queue.push("a", "a4")) << "room again once one was taken";
    EXPECT_EQ(drain(queue), (std::vector<std::string>{"b1", "c1", "a2", "b2", "a4"}));
}

TEST(FairQueue, ALeavingClientsItemsGoAndTheOthersKeepTheirTurns) {
    FairQueue<std::string> queue(10, 6);
    for (const char* item : {"a1", "a2", "a3"}) ASSERT_TRUE(queue.push("a", item));
    ASSERT_TRUE(queue.push("b", "b1"));
    ASSERT_TRUE(queue.push("c", "c1"));
    queue.drop("a");
    queue.drop("nobody");
    EXPECT_EQ(queue.size(), 2u);
    EXPECT_EQ(queue.clientsWaiting(), 2u);
    for (const char* item : {"d1", "d2", "d3", "d4"}) EXPECT_TRUE(queue.push("d", item)) << "the dropped items freed room";
    EXPECT_EQ(drain(queue), (std::vector<std::string>{"b1", "c1", "d1", "d2", "d3", "d4"}));
}

}  // namespace
}  // namespace orrery::platform
