// The simulated controller answers the three commands from the machine file's key list.
#include "platform/sim/smc_client.h"
#include "tests/support/machine_files.h"

#include <gtest/gtest.h>

#include <variant>

namespace orrery::sim {
namespace {

using platform::SMCCommand;
using platform::SMCParamBlock;

Machine machineFrom(const std::string& json) { return test::machineFromText(json); }

struct Reply {
    int status;
    SMCParamBlock block;
};

Reply exchange(SimSMCUserClient& client, SMCCommand command, const char* key, std::uint32_t index = 0,
               std::uint32_t selector = platform::kSMCUserClientSelector, std::size_t outputSize = 80) {
    SMCParamBlock in{};
    in.command = static_cast<std::uint8_t>(command);
    in.key = platform::fourCharacterCode(key);
    in.index = index;
    Reply reply{0, {}};
    reply.status = client.call(selector, in, reply.block, outputSize);
    return reply;
}

constexpr const char* kMachine = R"({"smc": {"keys": [
    {"key": "#KEY", "type": "ui32", "bytes": "00000005"},
    {"key": "TA0P", "type": "sp78", "bytes": "1a80"},
    {"key": "TB0T", "type": "sp78", "bytes": "2000"},
    {"key": "LONG", "type": "ch8*", "bytes": "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122"},
    {"key": "TA0P", "type": "flt ", "bytes": "00004842"}],
    "failingKeys": ["TB0T"]}})";

TEST(SimSMCUserClientTest, AnswersTheThreeCommands) {
    SimSMCUserClient client(machineFrom(kMachine));
    ASSERT_NE(client.open(), 0u);

    auto at = exchange(client, SMCCommand::keyAtIndex, "", 1);
    EXPECT_EQ(at.status, 0);
    EXPECT_EQ(platform::fourCharacterString(at.block.key), "TA0P");
    // Failing keys are still listed; an index past the list fails.
    EXPECT_EQ(exchange(client, SMCCommand::keyAtIndex, "", 2).status, 0);
    EXPECT_NE(exchange(client, SMCCommand::keyAtIndex, "", 5).status, 0);

    // A key listed twice answers from its first entry.
    auto info = exchange(client, SMCCommand::readKeyInfo, "TA0P");
    EXPECT_EQ(info.status, 0);
    EXPECT_EQ(info.block.dataSize, 2u);
    EXPECT_EQ(platform::fourCharacterString(info.block.dataType), "sp78");
    auto bytes = exchange(client, SMCCommand::readBytes, "TA0P");
    EXPECT_EQ(bytes.status, 0);
    EXPECT_EQ(bytes.block.bytes[0], 0x1A);
    EXPECT_EQ(bytes.block.bytes[1], 0x80);

    // A value longer than 32 bytes reports its size and returns 32 bytes.
    EXPECT_EQ(exchange(client, SMCCommand::readKeyInfo, "LONG").block.dataSize, 35u);
    EXPECT_EQ(exchange(client, SMCCommand::readBytes, "LONG").block.bytes[31], 0x1F);

    for (SMCCommand command : {SMCCommand::readKeyInfo, SMCCommand::readBytes}) {
        EXPECT_NE(exchange(client, command, "TB0T").status, 0);
        EXPECT_NE(exchange(client, command, "NONE").status, 0);
    }
    EXPECT_EQ(client.exchangeCount(), 11u);
    EXPECT_EQ(client.exchangeCount(SMCCommand::keyAtIndex), 3u);
}

TEST(SimSMCUserClientTest, RefusesWhatTheControllerWouldRefuse) {
    SimSMCUserClient client(machineFrom(kMachine));
    EXPECT_NE(exchange(client, SMCCommand::readKeyInfo, "TA0P").status, 0);  // not open
    ASSERT_NE(client.open(), 0u);
    EXPECT_NE(exchange(client, SMCCommand::readKeyInfo, "TA0P", 0, 3).status, 0);      // other selector
    EXPECT_NE(exchange(client, SMCCommand::readKeyInfo, "TA0P", 0, 2, 40).status, 0);  // short output
    EXPECT_NE(exchange(client, static_cast<SMCCommand>(7), "TA0P").status, 0);         // unknown command
    client.close();
    EXPECT_NE(exchange(client, SMCCommand::readKeyInfo, "TA0P").status, 0);
    EXPECT_EQ(client.exchangeCount(), 5u);
}

TEST(SimSMCUserClientTest, FailsChosenExchanges) {
    SimSMCUserClient client(machineFrom(kMachine));
    ASSERT_NE(client.open(), 0u);
    client.failExchangesWhere([](const SimSMCUserClient::Exchange& e) { return e.number == 2; });
    EXPECT_EQ(exchange(client, SMCCommand::readKeyInfo, "TA0P").status, 0);
    EXPECT_NE(exchange(client, SMCCommand::readKeyInfo, "TA0P").status, 0);
    EXPECT_EQ(exchange(client, SMCCommand::readKeyInfo, "TA0P").status, 0);
    client.failExchangesWhere({});
    EXPECT_EQ(exchange(client, SMCCommand::readKeyInfo, "TA0P").status, 0);
}

TEST(SimSMCUserClientTest, NoControllerWithoutSmcMember) {
    SimSMCUserClient client(machineFrom("{}"));
    EXPECT_EQ(client.open(), 0u);
    EXPECT_NE(exchange(client, SMCCommand::keyAtIndex, "", 0).status, 0);
}

}  // namespace
}  // namespace orrery::sim
