// The helper's account of its data sources: the line said for each fact, the dictionary the
// diagnostics request answers, and that a fact is said when it is new or changed, never again
// while it stays the same.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helper/core/diagnostics.h"

namespace orrery::helper {
namespace {

using platform::SourceFact;

TEST(SourceDiagnostics, EachFactIsOneLineSayingWhatWasFoundOrWhatToDo) {
    const struct {
        const char* source;
        SourceFact fact;
        const char* line;
    } cases[] = {
        {"smc", {true, "applesmc driver at /sys/class/hwmon/hwmon3, 42 keys", ""},
         "smc: found: applesmc driver at /sys/class/hwmon/hwmon3, 42 keys"},
        {"smc",
         {false, "looked for an hwmon device named applesmc or macsmc_hwmon in /sys/class/hwmon",
          "no applesmc or macsmc_hwmon driver: this is not an Apple machine, or the driver is not loaded"},
         "smc: not found (looked for an hwmon device named applesmc or macsmc_hwmon in /sys/class/hwmon): no applesmc "
         "or macsmc_hwmon driver: this is not an Apple machine, or the driver is not loaded"},
        {"usbmuxd", {false, "", "start usbmuxd"}, "usbmuxd: not found: start usbmuxd"},
        {"aap", {false, "no socket", ""}, "aap: not found (no socket)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sourceLine(c.source, c.fact), c.line);
        EXPECT_EQ(sourceLine(c.source, c.fact).find('\n'), std::string::npos) << "one line";
    }
}

TEST(SourceDiagnostics, TheDictionaryHasFoundAndDetailForEachAndTheFixForMissingOnes) {
    const platform::SourceFacts facts = {
        {"bluez", {true, "org.bluez answers, 1 adapter", ""}},
        {"smc", {false, "looked for applesmc", "load the driver"}},
    };
    const platform::ReplyDictionary expected = {
        {"bluez", {{"found", true}, {"detail", "org.bluez answers, 1 adapter"}}},
        {"smc", {{"found", false}, {"detail", "looked for applesmc"}, {"fix", "load the driver"}}},
    };
    EXPECT_EQ(sourcesDictionary(facts), expected);
}

TEST(SourceDiagnostics, SaysAFactWhenItIsNewOrChangedAndServesAllOfThem) {
    std::vector<std::string> said;
    SourceDiagnostics diagnostics([&](const std::string& line) { said.push_back(line); });
    EXPECT_TRUE(diagnostics.dictionary()->empty()) << "nothing known yet";

    const SourceFact smc{true, "applesmc", ""}, noBluez{false, "no system bus", "start it"};
    diagnostics.update({{"smc", smc}, {"bluez", noBluez}});
    EXPECT_EQ(said, (std::vector<std::string>{"bluez: not found (no system bus): start it", "smc: found: applesmc"}));
    const auto before = diagnostics.dictionary();

    // The same facts again, whole or in part: nothing said, nothing changed.
    diagnostics.update({{"smc", smc}, {"bluez", noBluez}});
    diagnostics.update({{"bluez", noBluez}});
    EXPECT_EQ(said.size(), 2u);
    EXPECT_EQ(diagnostics.dictionary(), before) << "the same snapshot";

    // One source changes: its line only; the others keep their facts.
    diagnostics.update({{"bluez", {true, "org.bluez answers, 2 adapters", ""}}});
    ASSERT_EQ(said.size(), 3u);
    EXPECT_EQ(said.back(), "bluez: found: org.bluez answers, 2 adapters");
    const platform::ReplyDictionary expected = {
        {"bluez", {{"found", true}, {"detail", "org.bluez answers, 2 adapters"}}},
        {"smc", {{"found", true}, {"detail", "applesmc"}}},
    };
    EXPECT_EQ(*diagnostics.dictionary(), expected);
    EXPECT_EQ(before->at("bluez").at("found"), Value(false)) << "a snapshot handed out never changes";
}

}  // namespace
}  // namespace orrery::helper
