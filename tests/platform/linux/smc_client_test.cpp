// The Linux SMC clients on fake sysfs and device-tree trees built in a temporary root.
#include "platform/linux/smc_client.h"

#include <gtest/gtest.h>

#include <cmath>

#include "helper/smc/smc.h"
#include "platform/sim/machine.h"
#include "tests/platform/linux/fake_smc_drivers.h"

namespace orrery::platform::smc_linux {
namespace {

namespace fs = std::filesystem;
using namespace std::string_view_literals;
using namespace fakes;

// The temperature keys applesmc shows in its hwmon view: "T" keys of type sp78.
std::size_t shownTemperatureKeys(const sim::Machine& machine) {
    std::size_t n = 0;
    for (const auto& k : machine.smc->keys) n += k.key[0] == 'T' && k.type == "sp78";
    return n;
}

// Treats the simulated controller as the reference: a second rig reads the same machine directly,
// and the cursor client must give the same key list and the same readings.
TEST(AppleSMCCursorTest, AnswersLikeTheController) {
    TempRoot root;
    auto driver = std::make_shared<FakeAppleSMC>(root.path(), macBookPro11_1(), true);
    LinuxRig driverRig(root.path(), driver);
    ASSERT_EQ(driverRig.client->mode(), LinuxSMCUserClient::Mode::applesmcCursor);
    test::SimRig controller(macBookPro11_1());
    controller.smc.open();

    const auto& keys = driverRig.smc->keysList();
    EXPECT_EQ(keys, controller.smc.keysList());
    // The list is a selection of the keys: 44 of them, while #KEY reports the controller's full
    // count of 571.
    EXPECT_EQ(keys.size(), 44u);
    EXPECT_EQ(driverRig.smc->getValue("#KEY"), 571.0);
    // The values compared are optionals, so a key that neither side can read also counts as
    // agreement.
    for (const auto& key : keys) EXPECT_EQ(driverRig.smc->getValue(key), controller.smc.getValue(key)) << key;
}

// keysList is not called here, so each lookup has to find its key without a list read beforehand.
TEST(AppleSMCCursorTest, FindsKeysByBinarySearchBeforeAnyEnumeration) {
    TempRoot root;
    auto driver = std::make_shared<FakeAppleSMC>(root.path(), macBookPro11_1(), true);
    LinuxRig driverRig(root.path(), driver);
    test::SimRig controller(macBookPro11_1());
    controller.smc.open();
    // "#KEY" and "$Num" sort near the start in byte order and "zETM" near the end, so the search
    // is tried towards both edges as well as in the middle.
    for (const char* key : {"TC0P", "F0Ac", "#KEY", "$Num", "zETM", "TB0T", "BNCB"}) {
        const int writesBefore = driver->cursorWrites;
        EXPECT_EQ(driverRig.smc->getValue(key), controller.smc.getValue(key)) << key;
        // 571 lies between 512 and 1024, so halving needs at most 10 probes; 11 leaves one write
        // to spare, and two exchanges per reading give the bound of 22. A walk through the keys
        // one by one could take hundreds.
        EXPECT_LE(driver->cursorWrites - writesBefore, 2 * 11) << key;  // log2(571) steps per exchange
    }
    EXPECT_EQ(driverRig.smc->getValue("TZZZ"), std::nullopt);
    // Unreadable keys stay unreadable through the cursor.
    EXPECT_EQ(driverRig.smc->getValue("CPL1"), std::nullopt);
    // The search tells a key the controller lacks from one whose value cannot be read.
    for (const auto& [key, expected] : {std::pair{"TZZZ", SMCResult::notFound}, std::pair{"CPL1", SMCResult::ioError}}) {
        // getValue gives nullopt for both cases, so only the result code of readKey can tell them
        // apart. The key must be set before the call, as it names what to read.
        helper::SmcValue value;
        value.key = key;
        EXPECT_EQ(driverRig.smc->readKey(value), expected) << key;
    }
}

// The cursor is shared by everyone who uses the driver. If it moves during an exchange, the data
// may belong to another key, so the client must give no value rather than a doubtful one.
TEST(AppleSMCCursorTest, ExchangeFailsWhenAnotherWriterMovesTheCursor) {
    TempRoot root;
    auto driver = std::make_shared<FakeAppleSMC>(root.path(), macBookPro11_1(), true);
    LinuxRig driverRig(root.path(), driver);
    ASSERT_EQ(driverRig.smc->getValue("TC0P"), 54.0);
    // The hook runs once the data has been read and moves the cursor to index 3, as another
    // process could between two steps of the client.
    driver->afterDataRead = [](FakeAppleSMC& d) { d.moveCursor(3); };
    EXPECT_EQ(driverRig.smc->getValue("TC0P"), std::nullopt);
    driver->afterDataRead = nullptr;
    // The same key reads well again once the hook is gone, so a failed exchange leaves nothing
    // behind that spoils the next.
    EXPECT_EQ(driverRig.smc->getValue("TC0P"), 54.0);
}

TEST(AppleSMCHwmonTest, SameValuesAsTheCursorWithinTheDriverResolution) {
    // Each fake driver gets a root of its own, so each client finds one kind of interface and
    // picks its mode from that.
    TempRoot cursorRoot;
    TempRoot hwmonRoot;
    LinuxRig cursor(cursorRoot.path(), std::make_shared<FakeAppleSMC>(cursorRoot.path(), macBookPro11_1(), true));
    auto hwmonDriver = std::make_shared<FakeAppleSMC>(hwmonRoot.path(), macBookPro11_1(), false);
    LinuxRig hwmon(hwmonRoot.path(), hwmonDriver);
    ASSERT_EQ(cursor.client->mode(), LinuxSMCUserClient::Mode::applesmcCursor);
    ASSERT_EQ(hwmon.client->mode(), LinuxSMCUserClient::Mode::applesmcHwmon);

    const auto& keys = hwmon.smc->keysList();
    ASSERT_EQ(keys.size(), shownTemperatureKeys(macBookPro11_1()) + 3);  // and F0Ac, F0Mn, F0Mx
    // #KEY counts itself but keysList leaves it out, hence the 1. In this mode it counts the keys
    // of the view, not the controller's 571.
    EXPECT_EQ(hwmon.smc->getValue("#KEY"), static_cast<double>(keys.size() + 1));
    int equal = 0;
    for (const auto& key : keys) {
        SCOPED_TRACE(key);
        const auto full = cursor.smc->getValue(key);
        const auto shown = hwmon.smc->getValue(key);
        // The driver shows whole quarter degrees and whole rpm.
        const double step = key[0] == 'T' ? 0.25 : 1.0;
        if (!full) {
            EXPECT_FALSE(shown);
            continue;
        }
        // ASSERT leaves the test on failure, so the dereferences below never touch an empty
        // optional.
        ASSERT_TRUE(shown);
        // For example, 48.30 in quarter steps is 193.2, floored to 193, which gives 48.25.
        // Quarters and whole numbers are exact in binary, so the comparison needs no tolerance.
        EXPECT_EQ(*shown, std::floor(*full / step) * step);
        equal += *shown == *full;
    }
    EXPECT_GT(equal, 0);  // readings already on the driver's steps agree exactly
    EXPECT_EQ(hwmon.smc->getValue("TC0P"), 54.0);
    EXPECT_EQ(cursor.smc->getValue("TC0P"), 54.0);
    EXPECT_EQ(hwmon.smc->getValue("F0Mx"), 6199.0);
}

TEST(AppleSMCHwmonTest, ReEncodedReadingDecodesToTheDriverValueExactly) {
    TempRoot root;
    auto driver = std::make_shared<FakeAppleSMC>(root.path(), macBookPro11_1(), false);
    LinuxRig hwmon(root.path(), driver);
    const fs::path& device = driver->device();
    int checked = 0;
    // Goes through the driver's own files rather than the client's key list, so a channel the
    // client had missed would show up as a failure.
    for (const std::string& name : sysfs::listDirectory(device)) {
        const auto channel = parseChannelFileName(name, "temp", "_label");
        if (!channel) continue;
        const std::string key = *parseFourCharacters(*FileSysfs().read(device / name));
        const auto millidegrees = sysfs::parseInteger(*FileSysfs().read(device / ("temp" + std::to_string(*channel) + "_input")));
        ASSERT_TRUE(millidegrees);
        const auto value = hwmon.smc->getValue(key);
        // A negative reading gives no value in this mode, unlike macsmc_hwmon below, where it is
        // answered. Otherwise 54250 millidegrees must come back as exactly 54.25.
        if (*millidegrees < 0) EXPECT_FALSE(value) << key;
        else EXPECT_EQ(value, static_cast<double>(*millidegrees) / 1000) << key;
        ++checked;
    }
    // Without this count the test would pass even if no file name had matched and nothing had been
    // compared.
    EXPECT_EQ(checked, static_cast<int>(shownTemperatureKeys(macBookPro11_1())));
    EXPECT_EQ(hwmon.smc->getValue("F0Ac"), static_cast<double>(*sysfs::parseInteger(*FileSysfs().read(device / "fan1_input"))));
}

TEST(AppleSMCHwmonTest, BadOrVanishedFilesFailOnlyTheirKey) {
    TempRoot root;
    auto driver = std::make_shared<FakeAppleSMC>(root.path(), macBookPro11_1(), false);
    LinuxRig hwmon(root.path(), driver);
    const fs::path& device = driver->device();
    // Looks the key up from the label file, which the damage below leaves alone, so it still works
    // after the readings are spoiled.
    const auto key = [&](int channel) {
        return *parseFourCharacters(*FileSysfs().read(device / ("temp" + std::to_string(channel) + "_label")));
    };
    ASSERT_TRUE(hwmon.smc->getValue(key(1)));
    // In turn: nothing, no number, no line end, a space before the line end, 26.51 degrees
    // (between the quarter steps 26.5 and 26.75), a number far beyond the sp78 range, and a NUL
    // inside. The sv suffix keeps that NUL, and the split literal stops "\0" and "6" from being
    // read as one octal escape.
    const std::pair<int, std::string_view> damage[] = {
        {1, ""sv}, {2, "abc\n"sv}, {3, "26"sv}, {4, "26500 \n"sv}, {5, "26510\n"sv}, {6, "999999999\n"sv}, {7, "2\0" "6"sv}};
    for (const auto& [channel, text] : damage) writeText(device / ("temp" + std::to_string(channel) + "_input"), text);
    fs::remove(device / "temp8_input");
    for (int channel = 1; channel <= 8; ++channel)
        EXPECT_EQ(hwmon.smc->getValue(key(channel)), std::nullopt) << channel;
    // Channel 9 was left untouched, so its reading shows that the damage stays with the keys
    // concerned.
    EXPECT_TRUE(hwmon.smc->getValue(key(9)));
    // Readings are read at every exchange.
    writeText(device / "fan1_input", "1000\n");
    EXPECT_EQ(hwmon.smc->getValue("F0Ac"), 1000.0);
    writeText(device / "fan1_input", "1001\n");
    EXPECT_EQ(hwmon.smc->getValue("F0Ac"), 1001.0);
}

TEST(HwmonViewClientTest, ListsKeysInOrderOnceWithTheirCount) {
    TempRoot root;
    // The two files hold different values, 1.0 and 2.0 once converted, so a reading tells which
    // entry answered it.
    writeText(root.path() / "a", "1000\n");
    writeText(root.path() / "b", "2000\n");
    // The entries are out of order, name TB0T twice and include a #KEY of their own, so sorting,
    // duplicates and the count are all put to the test.
    auto owned = std::make_unique<HwmonViewClient>(
        std::make_shared<FileSysfs>(),
        std::vector<ViewKey>{{"TB0T", root.path() / "a", Encoding::fltFromMillidegrees},
                             {"!BAD", root.path() / "b", Encoding::fltFromMillidegrees},
                             {"TB0T", root.path() / "b", Encoding::fltFromMillidegrees},
                             {"#KEY", root.path() / "b", Encoding::fltFromRpm},
                             {"F0Ac", root.path() / "b", Encoding::fltFromRpm}});
    helper::Smc smc(std::move(owned));
    smc.open();
    EXPECT_EQ(smc.readAllKeys(), (std::vector<std::string>{"!BAD", "#KEY", "F0Ac", "TB0T"}));
    // Four distinct keys, #KEY included. The answer is the view's own count, not the 2000 in the
    // file that the #KEY entry points to.
    EXPECT_EQ(smc.getValue("#KEY"), 4.0);
    EXPECT_EQ(smc.getValue("TB0T"), 1.0);  // the first of a key listed twice
    EXPECT_EQ(smc.getValue("!BAD"), 2.0);
    EXPECT_EQ(smc.getValue("F0Mn"), std::nullopt);
}

TEST(LinuxSMCUserClientTest, WithoutDriverOpenAndEveryExchangeFail) {
    TempRoot root;
    // Other hwmon devices are present, one of them with a blank name, and neither may be taken for
    // an SMC driver.
    writeText(root.path() / "sys/class/hwmon/hwmon0/name", "coretemp\n");
    writeText(root.path() / "sys/class/hwmon/hwmon1/name", "\n");
    LinuxRig rig(root.path(), std::make_shared<FileSysfs>());
    EXPECT_EQ(rig.client->mode(), LinuxSMCUserClient::Mode::none);
    EXPECT_EQ(rig.smc->conn(), 0u);
    EXPECT_EQ(rig.smc->getValue("#KEY"), std::nullopt);
    EXPECT_TRUE(rig.smc->keysList().empty());

    // Here even the sys directory is missing; open must still return 0, the value for no
    // connection.
    TempRoot empty;
    LinuxSMCUserClient client(empty.path());
    EXPECT_EQ(client.open(), 0u);
}

// macsmc_hwmon below `root`, with its key nodes in one of two device-tree layouts.
struct MacSMCTree {
    // In mainline, of_node leads to the hwmon node that holds all the key nodes. In asahi it leads
    // to the SMC node above, and temperatures and fans sit in separate folders below hwmon.
    enum class Layout { mainline, asahi };

    MacSMCTree(const fs::path& root, Layout layout) {
        hwmon = root / "sys/class/hwmon/hwmon2";
        const fs::path device = root / "sys/devices/platform/soc/23e400000.smc/macsmc-hwmon";
        const fs::path smcNode = root / "sys/firmware/devicetree/base/soc/smc@23e400000";
        fs::create_directories(device);
        writeText(hwmon / "name", "macsmc_hwmon\n");
        // The way from a channel to its key runs from hwmon2 through device and of_node to the key
        // nodes. The link needs the hwmon2 directory, which exists by now because the name file
        // was written first.
        fs::create_symlink(device, hwmon / "device");
        fs::path temps;
        fs::path fans;
        if (layout == Layout::mainline) {
            temps = fans = smcNode / "hwmon";
            fs::create_directories(temps);
            fs::create_symlink(temps, device / "of_node");
        } else {
            temps = smcNode / "hwmon/apple,temp-keys";
            fans = smcNode / "hwmon/apple,fan-keys";
            fs::create_symlink(smcNode, device / "of_node");
        }
        node(temps / "temperature-Tp01", "CPU Core 1", "Tp01");
        node(temps / "temperature-TB0T", "Battery", "TB0T");
        node(temps / "temperature-Ta01", "Twice", "Ta01");
        node(temps / "temperature-Ta02", "Twice", "Ta02");
        node(smcNode / "hwmon/power-PSTR", "System Total", "PSTR");
        node(fans / "fan-F0Ac", "Fan", "F0Ac");
        const char* minimum = layout == Layout::mainline ? "apple,fan-minimum" : "fan-minimum";
        const char* maximum = layout == Layout::mainline ? "apple,fan-maximum" : "fan-maximum";
        // The fan's limits have no nodes of their own: their keys are properties of the fan node,
        // and the property names differ between the layouts.
        writeText(fans / "fan-F0Ac" / minimum, "F0Mn\0"sv);
        writeText(fans / "fan-F0Ac" / maximum, "F0Mx\0"sv);

        // Channels in another order than the nodes.
        channel("temp1", "Battery", "30250");
        channel("temp2", "CPU Core 1", "45123");
        channel("temp3", "Twice", "20000");
        channel("temp4", "Nobody", "20000");
        channel("fan1", "Fan", "1200");
        writeText(hwmon / "fan1_min", "1000\n");
        writeText(hwmon / "fan1_max", "5000\n");
        // The power channel has a matching node as well, so PSTR is missing from the view because
        // of its kind and not for want of a key.
        writeText(hwmon / "power1_label", "System Total\n");
        writeText(hwmon / "power1_input", "9000000\n");
    }

    // Device-tree strings end in a NUL, while the sysfs files written by channel end in a newline;
    // the client has to strip each before labels can match.
    static void node(const fs::path& dir, std::string_view label, std::string_view key) {
        writeText(dir / "label", std::string(label) + '\0');
        writeText(dir / "apple,key-id", std::string(key) + '\0');
    }
    // Can be called again on a tree in use: writing the same channel anew changes its reading
    // under an open client.
    void channel(const std::string& name, std::string_view label, std::string_view value) const {
        writeText(hwmon / (name + "_label"), std::string(label) + "\n");
        writeText(hwmon / (name + "_input"), std::string(value) + "\n");
    }

    fs::path hwmon;
};

TEST(MacSMCHwmonTest, KeysComeFromTheDeviceTreeNodeOfEachLabel) {
    for (auto layout : {MacSMCTree::Layout::mainline, MacSMCTree::Layout::asahi}) {
        SCOPED_TRACE(layout == MacSMCTree::Layout::mainline ? "mainline" : "asahi");
        TempRoot root;
        MacSMCTree tree(root.path(), layout);
        LinuxRig rig(root.path(), std::make_shared<FileSysfs>());
        ASSERT_EQ(rig.client->mode(), LinuxSMCUserClient::Mode::macsmcHwmon);
        // "Twice" names two nodes with different keys and "Nobody" none: neither gives a key.
        EXPECT_EQ(rig.smc->keysList(), (std::vector<std::string>{"F0Ac", "F0Mn", "F0Mx", "TB0T", "Tp01"}));
        EXPECT_EQ(rig.smc->getValue("#KEY"), 6.0);
        EXPECT_EQ(rig.smc->getValue("TB0T"), 30.25);
        const auto core = rig.smc->getValue("Tp01");
        ASSERT_TRUE(core);
        // The value travels as a 4-byte float, which cannot hold 45.123 exactly, so both sides are
        // compared as floats. 30.25 above is exact and needs no cast.
        EXPECT_EQ(static_cast<float>(*core), 45.123f);
        EXPECT_EQ(rig.smc->getValue("F0Ac"), 1200.0);
        EXPECT_EQ(rig.smc->getValue("F0Mn"), 1000.0);
        EXPECT_EQ(rig.smc->getValue("F0Mx"), 5000.0);
        helper::SmcValue value;
        value.key = "TB0T";
        ASSERT_EQ(rig.smc->readKey(value), SMCResult::success);
        EXPECT_EQ(value.dataType, "flt ");
        EXPECT_EQ(value.dataSize, 4u);

        // Sub-zero readings are answered as they are; a vanished file fails its key only.
        tree.channel("temp1", "Battery", "-5000");
        EXPECT_EQ(rig.smc->getValue("TB0T"), -5.0);
        fs::remove(tree.hwmon / "fan1_input");
        EXPECT_EQ(rig.smc->getValue("F0Ac"), std::nullopt);
        EXPECT_EQ(rig.smc->getValue("F0Mx"), 5000.0);
        helper::SmcValue vanished;
        vanished.key = "F0Ac";
        // The key stays in the view when its file goes, so the result is ioError; notFound is for
        // keys the view never had, as with PSTR below.
        EXPECT_EQ(rig.smc->readKey(vanished), SMCResult::ioError);
        helper::SmcValue absent;
        absent.key = "PSTR";  // a power sensor: the view shows temperatures and fans only
        EXPECT_EQ(rig.smc->readKey(absent), SMCResult::notFound);
    }
}

TEST(MacSMCHwmonTest, DeviceWithoutDeviceTreeNodeHasOnlyTheCount) {
    TempRoot root;
    MacSMCTree tree(root.path(), MacSMCTree::Layout::mainline);
    // remove deletes the link itself and not the node it points to, so the tree is still there but
    // cannot be reached from the device.
    fs::remove(root.path() / "sys/devices/platform/soc/23e400000.smc/macsmc-hwmon/of_node");
    LinuxRig rig(root.path(), std::make_shared<FileSysfs>());
    EXPECT_EQ(rig.client->mode(), LinuxSMCUserClient::Mode::macsmcHwmon);
    EXPECT_TRUE(rig.smc->keysList().empty());
    // The driver is still recognised by its name, but no label can be given a key, so #KEY counts
    // only itself.
    EXPECT_EQ(rig.smc->getValue("#KEY"), 1.0);
}

TEST(LinuxSMCUserClientTest, ClosedClientFailsAndReopens) {
    TempRoot root;
    MacSMCTree tree(root.path(), MacSMCTree::Layout::mainline);
    LinuxRig rig(root.path(), std::make_shared<FileSysfs>());
    EXPECT_EQ(rig.smc->getValue("TB0T"), 30.25);
    rig.smc->close();
    EXPECT_EQ(rig.smc->getValue("TB0T"), std::nullopt);
    helper::SmcValue value;
    value.key = "TB0T";
    // The result code sets a closed client apart from a missing key or a failed read, which
    // getValue reports alike as nullopt.
    EXPECT_EQ(rig.smc->readKey(value), SMCResult::notOpen);
    rig.smc->open();
    EXPECT_EQ(rig.smc->getValue("TB0T"), 30.25);
}

}  // namespace
}  // namespace orrery::platform::smc_linux
