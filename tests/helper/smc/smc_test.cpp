// SMC key access on the simulated controller: decoding rules, the two-exchange read, enumeration
// and the kept key list, with exchange counts.
#include "helper/smc/smc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <variant>

#include "platform/sim/machine.h"
#include "platform/sim/smc_client.h"
#include "tests/support/machine_files.h"

namespace orrery::helper {
namespace {

using platform::SMCCommand;
using platform::SMCResult;
using sim::SimSMCUserClient;

sim::Machine machineFrom(const std::string& json) { return test::machineFromText(json); }

// An Smc on its own simulated controller, with the controller kept at hand for counting.
struct Rig {
    // The raw pointer is taken before the move, because the unique_ptr is null afterwards. Smc
    // then owns the controller, and the tests reach the same object through client to count
    // exchanges or make them fail.
    explicit Rig(const sim::Machine& machine) {
        auto owned = std::make_unique<SimSMCUserClient>(machine);
        client = owned.get();
        smc = std::make_unique<Smc>(std::move(owned));
    }
    SimSMCUserClient* client;
    std::unique_ptr<Smc> smc;
};

// Builds a record without a controller. The size and the bytes are given separately, so a case can
// make them disagree, such as size 1 with two bytes. The list must fit the record's fixed array,
// since std::copy checks no bounds.
SmcValue valueOf(std::string type, std::uint32_t size, std::vector<std::uint8_t> bytes) {
    SmcValue v;
    v.key = "TEST";
    v.dataType = std::move(type);
    v.dataSize = size;
    std::copy(bytes.begin(), bytes.end(), v.bytes.begin());
    return v;
}

struct DecodeCase {
    const char* name;
    const char* type;
    std::uint32_t size;
    std::vector<std::uint8_t> bytes;
    std::optional<double> expected;
};

TEST(SmcValueTest, DecodesByDataType) {
    // In the fixed-point rows the two bytes form a big-endian number, divided by two to the power
    // of the type's last hex digit. sp78 with 1A 80 is 6784 / 256 = 26.5, spb4 with 00 18 is 24 /
    // 16 = 1.5, and fpe2 with 1F 40 is 8000 / 4 = 2000. The ui rows are big-endian too, while flt
    // is little-endian: 00 00 48 42 is 0x42480000, which is 50.
    const DecodeCase cases[] = {
        {"sp78 positive", "sp78", 2, {0x1A, 0x80}, 26.5},
        {"sp78 negative is absent", "sp78", 2, {0xFF, 0x00}, std::nullopt},
        {"sp78 largest", "sp78", 2, {0x7F, 0xFF}, 32767.0 / 256},
        {"sp78 zero", "sp78", 2, {0x00, 0x00}, 0.0},
        {"sp1e most negative is absent", "sp1e", 2, {0x80, 0x00}, std::nullopt},
        {"sp1e", "sp1e", 2, {0x40, 0x00}, 1.0},
        {"sp3c", "sp3c", 2, {0x10, 0x00}, 1.0},
        {"sp4b", "sp4b", 2, {0x08, 0x00}, 1.0},
        {"sp5a", "sp5a", 2, {0x04, 0x00}, 1.0},
        {"sp69", "sp69", 2, {0x02, 0x00}, 1.0},
        {"sp87", "sp87", 2, {0x00, 0x80}, 1.0},
        {"sp96", "sp96", 2, {0x00, 0x40}, 1.0},
        {"spb4", "spb4", 2, {0x00, 0x18}, 1.5},
        {"spf0 is unsigned and unscaled", "spf0", 2, {0xFF, 0xFE}, 65534.0},
        {"fpe2", "fpe2", 2, {0x1F, 0x40}, 2000.0},
        {"fpe2 top bit is not a sign", "fpe2", 2, {0xFF, 0xFF}, 65535.0 / 4},
        {"fp88", "fp88", 2, {0x00, 0x80}, 0.5},
        {"fp1f", "fp1f", 2, {0x80, 0x00}, 1.0},
        {"fp4c", "fp4c", 2, {0x10, 0x00}, 1.0},
        {"fp5b", "fp5b", 2, {0x08, 0x00}, 1.0},
        {"fp6a", "fp6a", 2, {0x04, 0x00}, 1.0},
        {"fp79", "fp79", 2, {0x02, 0x00}, 1.0},
        {"fpa6", "fpa6", 2, {0x00, 0x40}, 1.0},
        {"fpc4", "fpc4", 2, {0x00, 0x10}, 1.0},
        {"fixed point of size 1 is absent", "fp88", 1, {0x00, 0x80}, std::nullopt},
        {"fixed point of size 4 is absent", "sp78", 4, {0x1A, 0x80}, std::nullopt},
        {"flt little-endian", "flt ", 4, {0x00, 0x00, 0x48, 0x42}, 50.0},
        {"flt may be negative", "flt ", 4, {0x00, 0x00, 0xC8, 0xC2}, -100.0},
        {"flt of size 2 is absent", "flt ", 2, {0x00, 0x00, 0x48, 0x42}, std::nullopt},
        {"flt of size 8 is absent", "flt ", 8, {0x00, 0x00, 0x48, 0x42}, std::nullopt},
        {"ui8", "ui8 ", 1, {0xFF}, 255.0},
        {"ui8 of any size reads the first byte", "ui8 ", 255, {0x07, 0x01}, 7.0},
        {"ui16 of size 1 keeps the zero second byte", "ui16", 1, {0x01}, 256.0},
        {"ui16", "ui16", 2, {0xAB, 0xCD}, 43981.0},
        {"ui32", "ui32", 4, {0x00, 0x00, 0x09, 0x69}, 2409.0},
        {"ui32 largest", "ui32", 4, {0xFF, 0xFF, 0xFF, 0xFF}, 4294967295.0},
        {"ui32 of size 1", "ui32", 1, {0x01}, 16777216.0},
        {"size 0 is absent", "ui8 ", 0, {0x05}, std::nullopt},
        {"size 0 flt is absent", "flt ", 0, {0x00, 0x00, 0x48, 0x42}, std::nullopt},
        {"size 0 sp78 is absent", "sp78", 0, {0x1A, 0x80}, std::nullopt},
        {"unknown type", "si16", 2, {0x00, 0x01}, std::nullopt},
        {"ui8 without its space", "ui8", 1, {0x01}, std::nullopt},
        {"flt without its space", "flt", 4, {0x00, 0x00, 0x48, 0x42}, std::nullopt},
        {"type case matters", "SP78", 2, {0x1A, 0x80}, std::nullopt},
        {"empty type", "", 2, {0x1A, 0x80}, std::nullopt},
        {"exotic type", "{jst", 6, {0x01, 0x02}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Exact comparison is right here: the divisors are powers of two and the integers are
        // below 2^53, so a double holds each expected value without rounding.
        EXPECT_EQ(valueOf(c.type, c.size, c.bytes).decodedValue(), c.expected);
    }
}

TEST(SmcValueTest, FltKeepsSpecialValues) {
    // The bytes make 0x7FC00000, a quiet NaN. It has to come through as a value, not as absent,
    // and std::isnan has to judge it because NaN compares unequal even to itself.
    const auto nan = valueOf("flt ", 4, {0x00, 0x00, 0xC0, 0x7F}).decodedValue();
    ASSERT_TRUE(nan);
    EXPECT_TRUE(std::isnan(*nan));
    EXPECT_EQ(valueOf("flt ", 4, {0x00, 0x00, 0x80, 0x7F}).decodedValue(), std::numeric_limits<double>::infinity());
}

TEST(KeyCodeTest, FirstCharacterIsMostSignificant) {
    EXPECT_EQ(keyCode("TC0P"), 0x54433050u);
    EXPECT_EQ(keyString(0x54433050u), "TC0P");
    EXPECT_EQ(keyString(0x666C7420u), "flt ");
    // Nothing is trimmed, and every byte value survives the round trip.
    EXPECT_EQ(keyString(0x54000000u), std::string("T\0\0\0", 4));
    // The codes cover zero bytes and bytes above 0x7F. Where char is signed, such a byte would
    // spread its sign bits over the higher characters if it were not first converted to an
    // unsigned type.
    for (std::uint32_t code : {0u, 0xFFFFFFFFu, 0x80C0E0F0u, 0x23000A20u}) EXPECT_EQ(keyCode(keyString(code)), code);
}

TEST(KeyCodeTest, RefusesKeysThatAreNotFourBytes) {
    for (const char* key : {"", "TC0", "TC0PX", "T"}) EXPECT_FALSE(keyCode(key)) << key;
}

// The count in #KEY includes #KEY itself, so 3 matches the entries. The order matters to the index
// tests: TA0P is index 0, #KEY 1 and F0Ac 2. The values are 26.5 for TA0P and 0x449C4000, or 1250,
// for F0Ac.
constexpr const char* kThreeKeys = R"({"smc": {"keys": [
    {"key": "TA0P", "type": "sp78", "bytes": "1a80"},
    {"key": "#KEY", "type": "ui32", "bytes": "00000003"},
    {"key": "F0Ac", "type": "flt ", "bytes": "00409c44"}]}})";

TEST(SmcTest, ReadKeyMakesTwoExchangesAndFillsTheRecord) {
    Rig rig(machineFrom(R"({"smc": {"keys": [
        {"key": "TC0P", "type": "sp78", "bytes": "1a80"},
        {"key": "LONG", "type": "hex_", "bytes": "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f2021222324252627"}]}})"));
    rig.smc->open();
    SmcValue value;
    value.key = "TC0P";
    EXPECT_EQ(rig.smc->readKey(value), SMCResult::success);
    EXPECT_EQ(rig.client->exchangeCount(SMCCommand::readKeyInfo), 1u);
    EXPECT_EQ(rig.client->exchangeCount(SMCCommand::readBytes), 1u);
    EXPECT_EQ(value.dataSize, 2u);
    EXPECT_EQ(value.dataType, "sp78");
    EXPECT_EQ(value.bytes[0], 0x1A);
    EXPECT_EQ(value.bytes[1], 0x80);
    // Bytes past the two of the value have to be zero, since some types read further than the size
    // says: ui16 of size 1 uses the second byte too.
    for (std::size_t i = 2; i < value.bytes.size(); ++i) EXPECT_EQ(value.bytes[i], 0) << i;
    EXPECT_EQ(value.decodedValue(), 26.5);

    // A 40-byte value: the size is the controller's, only 32 bytes are kept.
    SmcValue longValue;
    longValue.key = "LONG";
    EXPECT_EQ(rig.smc->readKey(longValue), SMCResult::success);
    EXPECT_EQ(longValue.dataSize, 40u);
    EXPECT_EQ(longValue.bytes[31], 0x1F);
}

// A record whose every field a read would change.
SmcValue untouched(const char* key) {
    SmcValue value;
    value.key = key;
    // These three differ from the size 2, the type sp78 and the first byte 0x1A that a successful
    // read of TA0P gives, so a partly filled record is noticed.
    value.dataSize = 7;
    value.dataType = "keep";
    value.bytes[0] = 0x42;
    return value;
}

void expectUntouched(const SmcValue& value) {
    EXPECT_EQ(value.dataSize, 7u);
    EXPECT_EQ(value.dataType, "keep");
    EXPECT_EQ(value.bytes[0], 0x42);
}

TEST(SmcTest, FailedReadSaysWhyAndLeavesTheRecordAsItWas) {
    struct Case {
        const char* what;
        const char* key;
        bool open;
        std::uint8_t failingCommand;  // 0: none
        SMCResult expected;
        // Attempts that fail are counted as well, so the number shows how far the read got: 1
        // stops at the key information, 2 reaches the value bytes.
        std::uint64_t exchanges;
    };
    const Case cases[] = {
        {"key not listed", "TZZZ", true, 0, SMCResult::notFound, 1},
        {"failing key information", "TA0P", true, 9, SMCResult::ioError, 1},
        {"failing value bytes", "TA0P", true, 5, SMCResult::ioError, 2},
        {"not open", "TA0P", false, 0, SMCResult::notOpen, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig(machineFrom(kThreeKeys));
        if (c.open) rig.smc->open();
        // Commands are compared as raw numbers: 9 is the key information exchange and 5 the value
        // bytes. A failingCommand of 0 matches neither, so those rows fail for another reason. The
        // lambda holds c by reference, and c outlives the rig of this turn.
        rig.client->failExchangesWhere([&c](const auto& e) { return e.command == c.failingCommand; });
        SmcValue value = untouched(c.key);
        EXPECT_EQ(rig.smc->readKey(value), c.expected);
        EXPECT_EQ(rig.client->exchangeCount(), c.exchanges);
        expectUntouched(value);
        // getValue reports no reason: each of the four results ends up as the same missing value.
        EXPECT_EQ(rig.smc->getValue(c.key), std::nullopt);
    }
}

TEST(SmcTest, KeyOfWrongLengthIsRefusedWithoutExchange) {
    Rig rig(machineFrom(kThreeKeys));
    rig.smc->open();
    for (const char* key : {"TA0", "TA0PP", ""}) {
        SmcValue value = untouched(key);
        EXPECT_EQ(rig.smc->readKey(value), SMCResult::badArgument) << key;
        expectUntouched(value);
        EXPECT_EQ(rig.smc->getValue(key), std::nullopt) << key;
    }
    // A closed controller still costs one exchange, but a bad length costs none, so the length is
    // checked before the controller is asked.
    EXPECT_EQ(rig.client->exchangeCount(), 0u);
}

TEST(SmcTest, GetValueDecodesAndIsAbsentOnEveryFailure) {
    // The entries are chosen so that a wrong answer would show as a number: TB0T would decode to
    // 32 if its failure were ignored, and TA0P would give 127 if its second entry won.
    Rig rig(machineFrom(R"({"smc": {"keys": [
        {"key": "TA0P", "type": "sp78", "bytes": "1a80"},
        {"key": "TNEG", "type": "sp78", "bytes": "ff00"},
        {"key": "TZER", "type": "sp78", "bytes": ""},
        {"key": "TB0T", "type": "sp78", "bytes": "2000"},
        {"key": "F0Ac", "type": "flt ", "bytes": "00409c44"},
        {"key": "TA0P", "type": "sp78", "bytes": "7f00"}],
        "failingKeys": ["TB0T"]}})"));
    rig.smc->open();
    EXPECT_EQ(rig.smc->getValue("TA0P"), 26.5);  // a key listed twice answers from its first entry
    EXPECT_EQ(rig.smc->getValue("F0Ac"), 1250.0);
    EXPECT_EQ(rig.smc->getValue("TNEG"), std::nullopt);
    EXPECT_EQ(rig.smc->getValue("TZER"), std::nullopt);  // data size 0
    EXPECT_EQ(rig.smc->getValue("TB0T"), std::nullopt);  // fails at the controller
    EXPECT_EQ(rig.smc->getValue("NONE"), std::nullopt);
}

// getValue learns a key's type and size from the first key information that comes back and keeps
// them (across close and open too): later reads make only the value-bytes exchange and decode by
// what was kept. A read that failed at key information asks for it again; one that failed at the
// value bytes does not.
TEST(SmcTest, GetValueAsksForAKeysInformationUntilItComesBackOnce) {
    struct Case {
        const char* what;
        std::uint8_t failingAtFirst;  // the command failing during the first read; 0: none
        // Key information exchanges expected in the first read and in the second. If the first one
        // fails, nothing was learnt and the second read has to ask again (1 and 1); in the other
        // rows it does not (1 and 0).
        std::uint64_t firstInformation, secondInformation;
    };
    const Case cases[] = {
        {"first read succeeds", 0, 1, 0},
        {"key information fails at first", 9, 1, 1},
        {"value bytes fail at first", 5, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig(machineFrom(kThreeKeys));
        rig.smc->open();
        rig.client->failExchangesWhere([&c](const auto& e) { return e.command == c.failingAtFirst; });
        const std::optional<double> first = rig.smc->getValue("TA0P");
        EXPECT_EQ(first.has_value(), c.failingAtFirst == 0);
        EXPECT_EQ(rig.client->exchangeCount(SMCCommand::readKeyInfo), c.firstInformation);
        rig.client->failExchangesWhere(nullptr);

        EXPECT_EQ(rig.smc->getValue("TA0P"), 26.5);
        EXPECT_EQ(rig.client->exchangeCount(SMCCommand::readKeyInfo), c.firstInformation + c.secondInformation);
        const std::uint64_t before = rig.client->exchangeCount();
        rig.smc->close();
        rig.smc->open();
        EXPECT_EQ(rig.smc->getValue("TA0P"), 26.5);
        EXPECT_EQ(rig.smc->getValue("F0Ac"), 1250.0);  // another key still learns its own
        EXPECT_EQ(rig.smc->getValue("TA0P"), 26.5);
        // TA0P costs only its value bytes both times, although the connection was closed in
        // between; F0Ac is new and costs two.
        EXPECT_EQ(rig.client->exchangeCount() - before, 1u + 2u + 1u);
        EXPECT_EQ(rig.client->exchangeCount(SMCCommand::readKeyInfo), c.firstInformation + c.secondInformation + 1);
    }
}

TEST(SmcTest, OpenAndClose) {
    Rig rig(machineFrom(kThreeKeys));
    EXPECT_EQ(rig.smc->conn(), 0u);
    EXPECT_EQ(rig.smc->getValue("TA0P"), std::nullopt);  // exchanges fail before open
    rig.smc->open();
    EXPECT_NE(rig.smc->conn(), 0u);
    EXPECT_EQ(rig.smc->getValue("TA0P"), 26.5);
    rig.smc->close();
    EXPECT_EQ(rig.smc->conn(), 0u);
    EXPECT_FALSE(rig.client->isOpen());
    // The key's type and size are kept by now but its value is not, so the value-bytes exchange
    // still has to be made, and it fails on a closed controller.
    EXPECT_EQ(rig.smc->getValue("TA0P"), std::nullopt);
    rig.smc->close();  // closing twice is harmless
    EXPECT_EQ(rig.smc->conn(), 0u);
}

// A controller whose open fails from a chosen moment on.
class FlakyOpenClient : public SimSMCUserClient {
public:
    using SimSMCUserClient::SimSMCUserClient;
    // Returns 0, the connection number of a failed open, without reaching the base class, so a
    // connection opened earlier stays open in the simulator.
    std::uint32_t open() override { return refuse ? 0 : SimSMCUserClient::open(); }
    bool refuse = false;
};

TEST(SmcTest, FailedOpenLeavesTheConnectionUnchanged) {
    auto owned = std::make_unique<FlakyOpenClient>(machineFrom(kThreeKeys));
    FlakyOpenClient* client = owned.get();
    Smc smc(std::move(owned));
    client->refuse = true;
    smc.open();
    EXPECT_EQ(smc.conn(), 0u);
    client->refuse = false;
    smc.open();
    const std::uint32_t conn = smc.conn();
    EXPECT_NE(conn, 0u);
    client->refuse = true;
    // A second open that fails must not overwrite the good connection with 0, or conn would report
    // a closed controller while the first connection is still there.
    smc.open();
    EXPECT_EQ(smc.conn(), conn);
}

TEST(SmcTest, MachineWithoutControllerGivesNothing) {
    Rig rig(machineFrom("{}"));
    rig.smc->open();
    EXPECT_EQ(rig.smc->conn(), 0u);
    EXPECT_EQ(rig.smc->getValue("#KEY"), std::nullopt);
    EXPECT_TRUE(rig.smc->keysList().empty());
}

TEST(SmcTest, ThreeKeysTakeThreeIndexExchangesAndTheListIsKept) {
    Rig rig(machineFrom(kThreeKeys));
    rig.smc->open();
    // readAllKeys gives the names in index order and unfiltered, #KEY included. It does not keep
    // them, which is why the keysList call below enumerates again, and only keysList drops names
    // that do not start with T or F.
    EXPECT_EQ(rig.smc->readAllKeys(), (std::vector<std::string>{"TA0P", "#KEY", "F0Ac"}));
    EXPECT_EQ(rig.client->exchangeCount(SMCCommand::keyAtIndex), 3u);

    const std::uint64_t before = rig.client->exchangeCount();
    EXPECT_EQ(rig.smc->keysList(), (std::vector<std::string>{"TA0P", "F0Ac"}));
    // "#KEY" read (its type and size known from the first enumeration: value bytes only), then one
    // exchange per index.
    EXPECT_EQ(rig.client->exchangeCount() - before, 1u + 3u);
    EXPECT_EQ(rig.client->exchangeCount(SMCCommand::keyAtIndex), 6u);

    const std::uint64_t after = rig.client->exchangeCount();
    EXPECT_EQ(rig.smc->keysList(), (std::vector<std::string>{"TA0P", "F0Ac"}));
    EXPECT_EQ(rig.client->exchangeCount(), after);
}

TEST(SmcTest, EmptyKeyListIsKeptToo) {
    Rig rig(machineFrom(kThreeKeys));
    // Not opened: every exchange fails, the list is empty and stays so once the controller is open.
    EXPECT_TRUE(rig.smc->keysList().empty());
    const std::uint64_t exchanges = rig.client->exchangeCount();
    rig.smc->open();
    EXPECT_TRUE(rig.smc->keysList().empty());
    // A kept empty list has to be told apart from one not made yet, so emptiness alone cannot be
    // the sign to enumerate again.
    EXPECT_EQ(rig.client->exchangeCount(), exchanges);
}

TEST(SmcTest, FailedIndexExchangeLosesOnlyThatIndex) {
    Rig rig(machineFrom(kThreeKeys));
    rig.smc->open();
    // 8 is the key-at-index command. Index 0 is TA0P, which is lost; #KEY at index 1 is filtered
    // out, so F0Ac remains.
    rig.client->failExchangesWhere([](const auto& e) { return e.command == 8 && e.index == 0; });
    EXPECT_EQ(rig.smc->keysList(), (std::vector<std::string>{"F0Ac"}));
    EXPECT_EQ(rig.client->exchangeCount(SMCCommand::keyAtIndex), 3u);
}

TEST(SmcTest, KeyCountThatIsNotACountGivesAnEmptyList) {
    struct Case {
        const char* name;
        const char* type;
        const char* bytes;
        std::uint64_t indexExchanges;
    };
    // The count is decoded as a double. Converting NaN, an infinity or 1e10 to a 32-bit unsigned
    // integer is undefined in C++, so these have to be rejected before the conversion. 2.9 is
    // valid and becomes 2.
    const Case cases[] = {
        {"NaN", "flt ", "0000c07f", 0},
        {"infinity", "flt ", "0000807f", 0},
        {"negative", "flt ", "000080bf", 0},
        {"beyond a 32-bit index", "flt ", "f9021550", 0},  // 1e10
        {"unknown type", "si32", "00000003", 0},
        {"zero", "ui32", "00000000", 0},
        {"fraction is cut", "flt ", "9a993940", 2},  // 2.9
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(machineFrom(std::string(R"({"smc": {"keys": [{"key": "#KEY", "type": ")") + c.type +
                            R"(", "bytes": ")" + c.bytes + R"("}, {"key": "TA0P", "type": "sp78", "bytes": "1a80"}]}})"));
        rig.smc->open();
        const auto& keys = rig.smc->keysList();
        EXPECT_EQ(rig.client->exchangeCount(SMCCommand::keyAtIndex), c.indexExchanges);
        EXPECT_EQ(keys.size(), c.indexExchanges == 0 ? 0u : 1u);
    }
}

TEST(SmcTest, ACountFarBeyondTheKeysStopsAfterARunOfFailingIndices) {
    // "#KEY" claims 2^32 - 1 keys; the controller lists three. Without a bound the enumeration would
    // make four billion exchanges before the first refresh.
    Rig rig(machineFrom(R"({"smc": {"keys": [{"key": "#KEY", "type": "ui32", "bytes": "ffffffff"},
        {"key": "TA0P", "type": "sp78", "bytes": "1a80"}, {"key": "F0Ac", "type": "fpe2", "bytes": "1f40"}]}})"));
    rig.smc->open();
    EXPECT_EQ(rig.smc->keysList(), (std::vector<std::string>{"TA0P", "F0Ac"}));
    EXPECT_EQ(rig.client->exchangeCount(SMCCommand::keyAtIndex), 3u + Smc::kMaxFailingIndicesInARow);

    // A run of failures shorter than the bound, followed by good keys, loses only those indices.
    Rig gap(machineFrom(kThreeKeys));
    gap.smc->open();
    // Indices 0 and 1 fail and 2 answers, so the enumeration has to go on past the first failures
    // instead of stopping at one.
    gap.client->failExchangesWhere([](const auto& e) { return e.command == 8 && e.index < 2; });
    EXPECT_EQ(gap.smc->keysList(), (std::vector<std::string>{"F0Ac"}));
}

TEST(SmcTest, Mac14_6FirstKeyListCostsOneExchangePerIndex) {
    const sim::Machine machine = test::fixtureMachine("Mac14,6");
    ASSERT_TRUE(machine.smc.has_value());
    std::vector<std::string> expected;
    for (const auto& k : machine.smc->keys)
        if (k.key[0] == 'T' || k.key[0] == 'F') expected.push_back(k.key);
    // Pins the size of the fixture, since the exchange counts below depend on it: 2409 claimed
    // minus 2279 listed gives 130 failing indices in a row, so kMaxFailingIndicesInARow must not
    // be below 130.
    ASSERT_EQ(machine.smc->keys.size(), 2279u);

    Rig rig(machine);
    rig.smc->open();
    EXPECT_EQ(rig.smc->keysList(), expected);
    // "#KEY" says 2409: two exchanges to read it, then 2409 index exchanges, of which the 130 past
    // the listed keys fail and are skipped.
    EXPECT_EQ(rig.client->exchangeCount(), 2u + 2409u);
    EXPECT_EQ(rig.client->exchangeCount(SMCCommand::keyAtIndex), 2409u);

    // Enumeration learns names only, so the first read of a listed key still costs two exchanges,
    // one for its type and size and one for its bytes.
    EXPECT_TRUE(rig.smc->getValue(expected.front()).has_value());
    EXPECT_EQ(rig.client->exchangeCount(), 2u + 2409u + 2u);
    (void)rig.smc->keysList();
    EXPECT_EQ(rig.client->exchangeCount(), 2u + 2409u + 2u);
}

TEST(SmcTest, ThePlatformsClientAnswersFromTheProcessMachine) {
    // No Rig here: the client comes from the platform's factory, which takes no machine, so the
    // machine has to be set for the whole process first.
    sim::setCurrentMachine(machineFrom(kThreeKeys));
    Smc smc(platform::makeSMCUserClient());
    smc.open();
    EXPECT_EQ(smc.getValue("TA0P"), 26.5);
    smc.close();
    EXPECT_EQ(smc.conn(), 0u);
}

}  // namespace
}  // namespace orrery::helper
