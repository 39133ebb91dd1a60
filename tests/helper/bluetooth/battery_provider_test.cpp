// Which level the desktop is shown per device: the lower earbud, the case never, and a new report
// replacing what was shown.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "helper/bluetooth/battery_provider.h"

namespace orrery::helper {
namespace {

// The lower of the two earbud levels wins, so 80 and 70 give 70. The case level plays no part even
// when it is lowest: right 60 with case 10 gives 60.
TEST(EarbudBatteryLevels, TheLowerEarbudOrTheOneThatReportsNeverTheCase) {
    const struct {
        const char* quirk;
        EntryMap entry;
        // Empty means the device gets no entry at all, unlike 0, which is a level to show.
        std::optional<int> shown;
    } cases[] = {
        {"both earbuds: the lower", {{"batteryLevelLeft", 80}, {"batteryLevelRight", 70}, {"batteryLevelCase", 50}}, 70},
        {"left lower", {{"batteryLevelLeft", 20}, {"batteryLevelRight", 90}}, 20},
        {"one earbud in the case", {{"batteryLevelRight", 60}, {"batteryLevelCase", 10}}, 60},
        {"left only", {{"batteryLevelLeft", 45}}, 45},
        {"case only", {{"batteryLevelCase", 50}}, std::nullopt},
        {"main level only: the desktop reads it already", {{"batteryLevel", 50}}, std::nullopt},
        {"a level out of range counts as not reported", {{"batteryLevelLeft", 255}, {"batteryLevelRight", 40}}, 40},
        {"negative", {{"batteryLevelLeft", -1}}, std::nullopt},
        {"not a number", {{"batteryLevelLeft", "80"}}, std::nullopt},
        {"empty earbud at 0 is a level", {{"batteryLevelLeft", 0}, {"batteryLevelRight", 100}}, 0},
    };
    for (const auto& c : cases) {
        const auto levels = earbudBatteryLevels({{"18-3f-70-72-c1-68", c.entry}});
        if (c.shown) EXPECT_EQ(levels, (std::map<std::string, int>{{"18-3f-70-72-c1-68", *c.shown}})) << c.quirk;
        else EXPECT_TRUE(levels.empty()) << c.quirk;
    }
}

class RecordingOutlet final : public platform::BatteryOutlet {
public:
    // Keeps every call in order, so a test can check how often the outlet was called as well as
    // what it was given.
    void showBatteries(std::map<std::string, int> levels) override { shown.push_back(std::move(levels)); }
    std::vector<std::map<std::string, int>> shown;
};

// Five reports lead to three calls: 70, then 60, then an empty map that takes the earbuds away.
TEST(BatteryProvider, EachNewReportReplacesWhatIsShownAndAnUnchangedOneIsNotSentAgain) {
    RecordingOutlet outlet;
    BatteryProvider provider(outlet);
    const DeviceMap airpodsAndMouse = {
        {"18-3f-70-72-c1-68", {{"batteryLevelLeft", 80}, {"batteryLevelRight", 70}, {"batteryLevelCase", 50}}},
        {"04-0c-ce-3c-d2-b8", {{"batteryLevel", 54}}},
    };
    provider.reportChanged(airpodsAndMouse);
    provider.reportChanged(airpodsAndMouse);
    provider.reportChanged({{"18-3f-70-72-c1-68", {{"batteryLevelLeft", 60}, {"batteryLevelRight", 70}}}});
    // This report and the next differ, but neither yields an earbud level. What is compared is the
    // resulting levels, so the second of them sends nothing.
    provider.reportChanged({{"04-0c-ce-3c-d2-b8", {{"batteryLevel", 54}}}});
    provider.reportChanged({});
    const std::vector<std::map<std::string, int>> expected = {
        {{"18-3f-70-72-c1-68", 70}},
        {{"18-3f-70-72-c1-68", 60}},
        {},
    };
    EXPECT_EQ(outlet.shown, expected);
}

// The provider must tell "nothing sent yet" from "an empty map was sent"; starting from an empty
// map would swallow this first report.
TEST(BatteryProvider, TheFirstReportIsShownEvenWhenItHasNoEarbuds) {
    RecordingOutlet outlet;
    BatteryProvider provider(outlet);
    provider.reportChanged({});
    // The inner braces are one empty map: one call is expected, not none.
    EXPECT_EQ(outlet.shown, (std::vector<std::map<std::string, int>>{{}}));
}

}  // namespace
}  // namespace orrery::helper
