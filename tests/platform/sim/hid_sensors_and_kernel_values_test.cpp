// The simulated HID event system and kernel values answer from the machine file.
#include <gtest/gtest.h>

#include "platform/sim/hid_sensors.h"
#include "platform/sim/kernel_values.h"
#include "tests/support/machine_files.h"

namespace orrery::sim {
namespace {

Machine parsed(std::string_view text) { return test::machineFromText(text); }

// The middle service has no temperature. It must stay in the list with an empty reading, because
// dropping it would shift the third one to index 1. The third checks that a location of 0 is kept
// as a value and is not taken for an absent one.
TEST(SimHIDEventSystem, ListsTheFileServicesInOrderForTheTemperatureUsage) {
    const Machine machine = parsed(R"({"hid": [{"locationID": 1416638569, "temperature": 42.5},
                                               {"locationID": 1416638570},
                                               {"locationID": 0, "temperature": 7}]})");
    SimHIDEventSystem hid(machine);
    const auto services = hid.copyServices(0xFF00, 5, 15);
    ASSERT_TRUE(services.has_value());
    ASSERT_EQ(services->size(), 3u);
    EXPECT_EQ((*services)[0].locationID, 1416638569);
    EXPECT_EQ((*services)[0].temperature, 42.5);
    EXPECT_EQ((*services)[1].locationID, 1416638570);
    EXPECT_EQ((*services)[1].temperature, std::nullopt);
    EXPECT_EQ((*services)[2].locationID, 0);
    EXPECT_EQ((*services)[2].temperature, 7.0);

    EXPECT_FALSE(hid.copyServices(0xFF00, 6, 15).has_value());  // another usage: nothing matches
    // The usage still matches, so the services are listed, but event type 3 is not the 15 that
    // carried the readings above: even the 42.5 of the first service must be missing here.
    const auto otherEvent = hid.copyServices(0xFF00, 5, 3);
    ASSERT_TRUE(otherEvent.has_value());
    for (const auto& s : *otherEvent) EXPECT_EQ(s.temperature, std::nullopt);
    // The expected count equals the copyServices calls made on hid so far, including the one for
    // usage 6 that found nothing.
    EXPECT_EQ(hid.clientsCreated(), 3);

    // Without a "hid" member the answer is no list at all, not an empty one.
    const Machine none = parsed("{}");
    EXPECT_FALSE(SimHIDEventSystem(none).copyServices(0xFF00, 5, 15).has_value());
}

TEST(SimKernelValues, AnswersEachNameWithItsKind) {
    const Machine machine = parsed(R"({"sysctl": {"hw.model": "MacBookAir10,1", "hw.perflevel0.logicalcpu": 4}})");
    SimKernelValues kernel(machine);
    EXPECT_EQ(kernel.text("hw.model"), "MacBookAir10,1");
    EXPECT_EQ(kernel.integer("hw.perflevel0.logicalcpu"), 4);
    // A name that exists but holds the other kind gives nothing, just as an unknown name does:
    // text is not parsed into a number, and 4 is not turned into "4".
    EXPECT_EQ(kernel.integer("hw.model"), std::nullopt);
    EXPECT_EQ(kernel.text("hw.perflevel0.logicalcpu"), std::nullopt);
    EXPECT_EQ(kernel.text("machdep.cpu.brand_string"), std::nullopt);
    EXPECT_EQ(kernel.integer("hw.perflevel1.logicalcpu"), std::nullopt);
}

TEST(SimFactories, AnswerFromTheProcessMachine) {
    // The factories take no machine argument, so the process-wide one has to be installed before
    // they are called.
    setCurrentMachine(parsed(R"({"sysctl": {"hw.model": "Mac14,6"}, "hid": [{"locationID": 1, "temperature": 9}]})"));
    EXPECT_EQ(platform::makeKernelValues()->text("hw.model"), "Mac14,6");
    const auto services = platform::makeHIDEventSystem()->copyServices(0xFF00, 5, 15);
    ASSERT_TRUE(services.has_value());
    EXPECT_EQ(services->size(), 1u);
}

}  // namespace
}  // namespace orrery::sim
