// The Linux SMC client on every sysfs and device-tree layout the applesmc and macsmc_hwmon drivers
// produce. Each fake tree is built from a machine file; the same machine, reduced to the keys the
// driver shows and to the values it prints (its quantisation), is given to the simulated
// controller. The Linux client must read the same keys and values from the tree as the simulated
// client from that machine, and the helper's collection over both must be the same sensor map.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "helper/smc/sensor_collector.h"
#include "tests/platform/linux/fake_smc_drivers.h"

namespace orrery::platform::smc_linux {
namespace {

using namespace fakes;

sim::SmcKey fltKey(const std::string& key, float value) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    return {key, "flt ", {static_cast<std::uint8_t>(bits & 0xFF), static_cast<std::uint8_t>(bits >> 8 & 0xFF),
                          static_cast<std::uint8_t>(bits >> 16 & 0xFF), static_cast<std::uint8_t>(bits >> 24)}};
}

sim::SmcKey bigEndianKey(const std::string& key, const std::string& type, std::uint16_t raw) {
    return {key, type, {static_cast<std::uint8_t>(raw >> 8), static_cast<std::uint8_t>(raw & 0xFF)}};
}

void setFlt(sim::Machine& machine, const std::string& key, float value) {
    for (auto& k : machine.smc->keys)
        if (k.key == key) k = fltKey(key, value);
}

// A machine whose controller holds `keys` (sorted, as the hwmon view lists them) and their count.
sim::Machine withKeys(std::vector<sim::SmcKey> keys, std::set<std::string> failing) {
    std::sort(keys.begin(), keys.end(), [](const sim::SmcKey& a, const sim::SmcKey& b) { return a.key < b.key; });
    const auto count = static_cast<std::uint32_t>(keys.size() + 1);
    keys.insert(keys.begin(), sim::SmcKey{"#KEY", "ui32", {0, 0, static_cast<std::uint8_t>(count >> 8),
                                                         static_cast<std::uint8_t>(count & 0xFF)}});
    sim::Machine view;
    view.smc = sim::SmcMachine{std::move(keys), std::move(failing)};
    return view;
}

// The machine as applesmc shows it: sp78 temperatures in whole quarter degrees (floored), fpe2 fan
// speeds in whole rpm. A failing temperature is listed and fails.
sim::Machine applesmcView(const sim::Machine& machine) {
    std::vector<sim::SmcKey> keys;
    std::set<std::string> failing;
    for (const auto& k : machine.smc->keys) {
        if (k.key[0] == 'T' && k.type == "sp78") {
            const int quarters = static_cast<std::int16_t>(raw16(k)) >> 6;  // floored, as the driver shows
            keys.push_back(bigEndianKey(k.key, "sp78", static_cast<std::uint16_t>(quarters * 64)));
            if (machine.smc->failingKeys.contains(k.key)) failing.insert(k.key);
        }
        const std::string part = k.key.substr(2);
        if (k.key[0] == 'F' && k.type == "fpe2" && k.key[1] >= '0' && k.key[1] <= '9' &&
            (part == "Ac" || part == "Mn" || part == "Mx"))
            keys.push_back(bigEndianKey(k.key, "fpe2", static_cast<std::uint16_t>(raw16(k) >> 2 << 2)));
    }
    return withKeys(std::move(keys), std::move(failing));
}

// The machine as macsmc_hwmon shows it: "flt " temperatures in whole millidegrees and fans with
// their minimum and maximum in whole rpm, truncated toward zero; failing keys get no channel.
sim::Machine macsmcView(const sim::Machine& machine) {
    std::vector<sim::SmcKey> keys;
    const auto& failing = machine.smc->failingKeys;
    for (const auto& k : machine.smc->keys) {
        if (k.type != "flt " || failing.contains(k.key)) continue;
        if (k.key[0] == 'T') {
            const double millidegrees = static_cast<double>(truncatedReading(fltValue(k), 1000));
            keys.push_back(fltKey(k.key, static_cast<float>(millidegrees / 1000)));
        }
        if (k.key[0] != 'F' || k.key.substr(2) != "Ac") continue;
        for (const char* part : {"Ac", "Mn", "Mx"})
            if (const sim::SmcKey* fan = fltEntry(machine, k.key.substr(0, 2) + part))
                keys.push_back(fltKey(fan->key, static_cast<float>(truncatedReading(fltValue(*fan), 1))));
    }
    return withKeys(std::move(keys), {});
}

// The Apple-silicon machine of the macsmc layouts: an M2 Max, one fan turning at a speed between
// whole rpm, and one battery sensor whose key the driver cannot read.
const sim::Machine& appleSiliconMachine() {
    static const sim::Machine machine = [] {
        auto m = test::fixtureMachine("Mac14,6");
        setFlt(m, "F0Ac", 2499.6f);
        m.smc->failingKeys.insert("TB1T");
        return m;
    }();
    return machine;
}

std::string fortyCharacters(const std::string& key) {
    std::string label = key + " die temperature, hottest point of the cluster";
    label.resize(40);
    return label;
}

// What the helper's sensor collector gives over `smc` on the machine: its kind and core counts come
// from the machine's kernel values (neither machine here is a first Apple-silicon model, whose die
// temperatures come from HID services).
SensorMap helperReply(helper::Smc& smc, const sim::Machine& machine) {
    sim::SimHIDEventSystem hid(machine);
    sim::SimKernelValues kernel(machine);
    return *helper::SensorCollector(smc, hid, kernel).collect();
}

struct LayoutCase {
    const char* name;
    std::optional<MacSMCLayout> macsmc;  // absent: applesmc
    std::function<void(sim::Machine&)> change;
    std::vector<std::pair<const char*, std::optional<double>>> reads;  // read through the Linux client
    std::vector<const char*> unreported;                               // not in the helper's reply
};

// Readings of Mac14,6 as the macsmc driver shows them.
const std::vector<std::pair<const char*, std::optional<double>>> kMac14_6Reads = {
    {"TB0T", double{25.899f}}, {"Tp01", double{6.699f}}, {"TB1T", std::nullopt}, {"F0Ac", 2499.0},
    {"F0Mn", 1350.0},          {"F0Mx", 5349.0},         {"F1Mn", 1522.0},       {"F1Mx", 5777.0}};

TEST(LinuxSMCLayoutTest, EveryDriverLayoutReadsAsTheSimulatedMachineShownByTheDriver) {
    using Tree = MacSMCLayout::Tree;
    auto mainline = [] { return MacSMCLayout{}; };
    auto asahi = [] {
        MacSMCLayout layout;
        layout.tree = Tree::asahiGroups;
        return layout;
    };
    auto with = [](MacSMCLayout layout, auto change) {
        change(layout);
        return layout;
    };
    const LayoutCase cases[] = {
        {"mainline applesmc, name on the device and none on the hwmon", std::nullopt, {},
         {{"TC0P", 54.0}, {"F0Mx", 6199.0}, {"CPL1", std::nullopt}}, {}},
        {"mainline macsmc", mainline(), {}, kMac14_6Reads, {"TB1T"}},
        {"Asahi groups", asahi(), {}, kMac14_6Reads, {"TB1T"}},
        {"of_node on the parent only", with(asahi(), [](MacSMCLayout& l) { l.ofNodeOnParentOnly = true; }), {},
         kMac14_6Reads, {"TB1T"}},
        {"40-character labels", with(mainline(), [](MacSMCLayout& l) { l.name = fortyCharacters; }), {},
         kMac14_6Reads, {"TB1T"}},
        {"node without a label",
         with(mainline(),
              [](MacSMCLayout& l) {
                  l.name = [](const std::string& key) {
                      return key == "Tp01" || key == "F1Ac" ? std::string() : "Sensor " + key;
                  };
              }),
         {}, kMac14_6Reads, {"TB1T"}},
        {"apple,key-desc labels", with(asahi(), [](MacSMCLayout& l) { l.nameProperty = "apple,key-desc"; }), {},
         kMac14_6Reads, {"TB1T"}},
        {"wrapped negative temperature", mainline(), [](sim::Machine& m) { setFlt(m, "TB0T", -5.5f); },
         {{"TB0T", -5.5}, {"TB2T", double{25.899f}}}, {"TB0T", "TB1T"}},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Machine machine = c.macsmc ? appleSiliconMachine() : macBookPro11_1();
        if (c.change) c.change(machine);
        TempRoot root;
        std::shared_ptr<SysfsAccess> files = std::make_shared<FileSysfs>();
        std::optional<FakeMacSMC> macsmc;
        if (c.macsmc) macsmc.emplace(root.path(), machine, *c.macsmc);
        else files = std::make_shared<FakeAppleSMC>(root.path(), machine, false);
        const sim::Machine shown = c.macsmc ? macsmcView(machine) : applesmcView(machine);

        LinuxRig onLinux(root.path(), files);
        test::SimRig simulated(shown);
        simulated.smc.open();
        EXPECT_EQ(onLinux.client->mode(),
                  c.macsmc ? LinuxSMCUserClient::Mode::macsmcHwmon : LinuxSMCUserClient::Mode::applesmcHwmon);
        const auto& keys = onLinux.smc->keysList();
        EXPECT_EQ(keys, simulated.smc.keysList());
        EXPECT_EQ(keys.size() + 1, shown.smc->keys.size());  // every key shown, "#KEY" apart
        for (const std::string& key : keys) EXPECT_EQ(onLinux.smc->getValue(key), simulated.smc.getValue(key)) << key;
        for (const auto& [key, value] : c.reads) EXPECT_EQ(onLinux.smc->getValue(key), value) << key;

        const SensorMap reply = helperReply(*onLinux.smc, machine);
        EXPECT_EQ(reply, helperReply(simulated.smc, machine));
        EXPECT_TRUE(reply.contains("F0Ac"));
        EXPECT_GT(reply.size(), 10u);
        for (const char* key : c.unreported) EXPECT_FALSE(reply.contains(key)) << key;
    }
}

// Where the driver's numbering cannot tell which node an unlabelled channel belongs to, or two
// nodes show the same label, the channel gives no key; every other key is still read.
TEST(LinuxSMCLayoutTest, ChannelsThatCannotBePlacedWithoutGuessingGiveNoKey) {
    struct Case {
        const char* name;
        std::function<std::string(const std::string&)> label;
        std::vector<std::string> lost;
    };
    auto unnamed = [](std::set<std::string> keys) {
        return [keys](const std::string& key) { return keys.contains(key) ? std::string() : "Sensor " + key; };
    };
    const Case cases[] = {
        {"two temperature nodes without a label", unnamed({"Tp01", "Tp05"}), {"Tp01", "Tp05"}},
        {"two fan nodes without a label", unnamed({"F0Ac", "F1Ac"}), {"F0Ac", "F0Mn", "F0Mx", "F1Ac", "F1Mn", "F1Mx"}},
        // TB1T cannot be read, so one unlabelled channel comes from one of two nodes.
        {"a node without a label whose key the driver could not read", unnamed({"Tp01", "TB1T"}), {"Tp01"}},
        {"labels alike in the 31 bytes the driver keeps",
         [](const std::string& key) {
             return key == "Tp01" || key == "Tp05" ? "Performance core cluster sensor " + key : "Sensor " + key;
         },
         {"Tp01", "Tp05"}},
    };
    const sim::Machine machine = appleSiliconMachine();
    const sim::Machine shown = macsmcView(machine);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempRoot root;
        MacSMCLayout layout;
        layout.name = c.label;
        const FakeMacSMC tree(root.path(), machine, layout);
        LinuxRig onLinux(root.path(), std::make_shared<FileSysfs>());
        test::SimRig simulated(shown);
        simulated.smc.open();

        std::vector<std::string> expected;
        for (const auto& k : shown.smc->keys)
            if (k.key != "#KEY" && std::find(c.lost.begin(), c.lost.end(), k.key) == c.lost.end())
                expected.push_back(k.key);
        std::vector<std::string> keys = onLinux.smc->keysList();
        EXPECT_EQ(keys, expected);
        for (const std::string& key : keys) EXPECT_EQ(onLinux.smc->getValue(key), simulated.smc.getValue(key)) << key;
    }
}

}  // namespace
}  // namespace orrery::platform::smc_linux
