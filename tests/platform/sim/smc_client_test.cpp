// The simulated controller answers the three commands from the machine file's key list.
#include "platform/sim/smc_client.h"
#include "tests/support/machine_files.h"

#include <gtest/gtest.h>

#include <variant>

namespace orrery::sim {
namespace {

using platform::SMCCommand;
using platform::SMCParamBlock;
using platform::SMCResult;

Machine machineFrom(const std::string& json) { return test::machineFromText(json); }

struct Reply {
    SMCResult status;
    SMCParamBlock block;
};

// Sends one request and returns the status together with the block the client filled. The output
// size is passed as a plain number, separate from the real block, so a test can claim a short
// buffer while the storage stays whole. The defaults describe a well-formed call; a test overrides
// only what it wants refused.
Reply exchange(SimSMCUserClient& client, SMCCommand command, const char* key, std::uint32_t index = 0,
               std::uint32_t selector = platform::kSMCUserClientSelector, std::size_t outputSize = 80) {
    SMCParamBlock in{};
    in.command = static_cast<std::uint8_t>(command);
    in.key = platform::fourCharacterCode(key);
    in.index = index;
    // The block starts zeroed, so a field still at zero after the call shows that the client did
    // not write it.
    Reply reply{SMCResult::success, {}};
    reply.status = client.call(selector, in, reply.block, outputSize);
    return reply;
}

// Entry order matters to the tests: indexes count from 0, so index 1 is TA0P, 2 is TB0T, and 5 is
// the first one past the end. TA0P appears twice with different types and sizes so that an answer
// tells which entry it came from.
constexpr const char* kMachine = R"({"smc": {"keys": [
    {"key": "#KEY", "type": "ui32", "bytes": "00000005"},
    {"key": "TA0P", "type": "sp78", "bytes": "1a80"},
    {"key": "TB0T", "type": "sp78", "bytes": "2000"},
    {"key": "LONG", "type": "ch8*", "bytes": "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122"},
    {"key": "TA0P", "type": "flt ", "bytes": "00004842"}],
    "failingKeys": ["TB0T"]}})";

TEST(SimSMCUserClientTest, AnswersTheThreeCommands) {
    SimSMCUserClient client(machineFrom(kMachine));
    // A nonzero result means the connection opened. The test stops here otherwise, since each
    // later exchange would only report notOpen.
    ASSERT_NE(client.open(), 0u);

    auto at = exchange(client, SMCCommand::keyAtIndex, "", 1);
    EXPECT_EQ(at.status, SMCResult::success);
    EXPECT_EQ(platform::fourCharacterString(at.block.key), "TA0P");
    // Failing keys are still listed; an index past the list fails.
    EXPECT_EQ(exchange(client, SMCCommand::keyAtIndex, "", 2).status, SMCResult::success);
    EXPECT_EQ(exchange(client, SMCCommand::keyAtIndex, "", 5).status, SMCResult::notFound);

    // A key listed twice answers from its first entry.
    auto info = exchange(client, SMCCommand::readKeyInfo, "TA0P");
    EXPECT_EQ(info.status, SMCResult::success);
    EXPECT_EQ(info.block.dataSize, 2u);
    EXPECT_EQ(platform::fourCharacterString(info.block.dataType), "sp78");
    auto bytes = exchange(client, SMCCommand::readBytes, "TA0P");
    EXPECT_EQ(bytes.status, SMCResult::success);
    EXPECT_EQ(bytes.block.bytes[0], 0x1A);
    EXPECT_EQ(bytes.block.bytes[1], 0x80);

    // A value longer than 32 bytes reports its size and returns 32 bytes.
    EXPECT_EQ(exchange(client, SMCCommand::readKeyInfo, "LONG").block.dataSize, 35u);
    EXPECT_EQ(exchange(client, SMCCommand::readBytes, "LONG").block.bytes[31], 0x1F);

    // A failing key is the controller's own but cannot be read; an unlisted one is not there.
    for (SMCCommand command : {SMCCommand::readKeyInfo, SMCCommand::readBytes}) {
        EXPECT_EQ(exchange(client, command, "TB0T").status, SMCResult::ioError);
        EXPECT_EQ(exchange(client, command, "NONE").status, SMCResult::notFound);
    }
    // Failed exchanges count too: three by index, two for TA0P, two for LONG and four from the
    // loop make 11.
    EXPECT_EQ(client.exchangeCount(), 11u);
    EXPECT_EQ(client.exchangeCount(SMCCommand::keyAtIndex), 3u);
}

TEST(SimSMCUserClientTest, RefusesWhatTheControllerWouldRefuse) {
    SimSMCUserClient client(machineFrom(kMachine));
    EXPECT_EQ(exchange(client, SMCCommand::readKeyInfo, "TA0P").status, SMCResult::notOpen);
    ASSERT_NE(client.open(), 0u);
    // Each row spoils one argument and keeps the other two as in the other rows, so a refusal can
    // be put down to that argument alone.
    const struct {
        const char* what;
        SMCCommand command;
        std::uint32_t selector;
        std::size_t outputSize;
    } refused[] = {
        {"other selector", SMCCommand::readKeyInfo, 3, 80},
        {"short output", SMCCommand::readKeyInfo, 2, 40},
        {"unknown command", static_cast<SMCCommand>(7), 2, 80},
    };
    for (const auto& r : refused) {
        Reply reply = exchange(client, r.command, "TA0P", 0, r.selector, r.outputSize);
        EXPECT_EQ(reply.status, SMCResult::badArgument) << r.what;
        // A served readKeyInfo for TA0P would have put the code of "sp78" here, so zero shows that
        // the refusal came before any write.
        EXPECT_EQ(reply.block.dataType, 0u) << r.what << ": the output is left as it was";
    }
    client.close();
    EXPECT_EQ(exchange(client, SMCCommand::readKeyInfo, "TA0P").status, SMCResult::notOpen);
    // Calls made while closed are counted as well: one before open, three refused, one after
    // close.
    EXPECT_EQ(client.exchangeCount(), 5u);
}

TEST(SimSMCUserClientTest, FailsChosenExchanges) {
    SimSMCUserClient client(machineFrom(kMachine));
    ASSERT_NE(client.open(), 0u);
    // Exchange numbers start at 1, so the predicate hits just the second of the identical requests
    // below; the third succeeds again because a failure does not stick.
    client.failExchangesWhere([](const SimSMCUserClient::Exchange& e) { return e.number == 2; });
    EXPECT_EQ(exchange(client, SMCCommand::readKeyInfo, "TA0P").status, SMCResult::success);
    EXPECT_EQ(exchange(client, SMCCommand::readKeyInfo, "TA0P").status, SMCResult::ioError);
    EXPECT_EQ(exchange(client, SMCCommand::readKeyInfo, "TA0P").status, SMCResult::success);
    // An empty function removes the predicate.
    client.failExchangesWhere({});
    EXPECT_EQ(exchange(client, SMCCommand::readKeyInfo, "TA0P").status, SMCResult::success);
}

TEST(SimSMCUserClientTest, NoControllerWithoutSmcMember) {
    SimSMCUserClient client(machineFrom("{}"));
    // Zero is the failure value of open, and the client then behaves as one never opened.
    EXPECT_EQ(client.open(), 0u);
    EXPECT_EQ(exchange(client, SMCCommand::keyAtIndex, "", 0).status, SMCResult::notOpen);
}

}  // namespace
}  // namespace orrery::sim
