// The monitor's portable logic against replies shaped as the helper sends them, odd ones included:
// history rings, notice thresholds, the icon's figure and tooltip, and the helper's states.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "monitor/core/figures.h"
#include "monitor/core/history.h"
#include "monitor/core/monitor_state.h"
#include "monitor/core/notices.h"
#include "monitor/core/readings.h"

namespace orrery::monitor {
namespace {

using platform::ReplyDictionary;

// The value is a Value, not a number, so a caller can hand in one of the wrong type. The limits
// are the same for every fan, which is why a row read back shows 6000 as its maximum.
EntryMap fan(const char* title, Value value) {
    return {{"title", title}, {"type", "fans"}, {"unit", "rpm"}, {"value", value}, {"minvalue", 1200}, {"maxvalue", 6000}};
}
// Takes any Value, so the same builder gives good readings, NaN, infinity and plain text.
EntryMap temperature(const char* title, Value value) {
    return {{"title", title}, {"type", "temperature"}, {"unit", "celcius"}, {"value", value}};
}
// Sets three levels by part and no plain batteryLevel; a device with a single level is written out
// by hand in the tests that need one.
EntryMap buds(int left, int right, int box) {
    return {{"name", "AirPods Pro"}, {"batteryLevelLeft", left}, {"batteryLevelRight", right}, {"batteryLevelCase", box}};
}

// The address is the same on each call, so successive calls are one device over time. The right
// and case levels stay at 90, above the default thresholds, and only the left one can set off a
// notice.
std::vector<DeviceRow> airPodsLeft(int left) { return deviceRows({{"18-3f-70-72-c1-68", buds(left, 90, 90)}}); }

// --- history ---

TEST(MonitorHistory, RingsKeepTheLastHourAtFiveSecondsAndTheDayAsMinuteMeans) {
    SeriesHistory h;
    const std::int64_t t0 = 1'000'000;  // a multiple of 5 and of 60... of 5 at least
    h.record(t0, 10);
    h.record(t0 + 5, 20);
    h.record(t0 + 20, 40);  // two polls missed
    // The argument is the moment the window ends: the last slot holds that time and each slot
    // before it is five seconds older.
    auto hour = h.lastHour(t0 + 20);
    ASSERT_EQ(hour.size(), kRecentSlots);
    EXPECT_EQ(hour[kRecentSlots - 1], 40);
    EXPECT_TRUE(std::isnan(hour[kRecentSlots - 2])) << "a missed poll is a gap";
    EXPECT_TRUE(std::isnan(hour[kRecentSlots - 3]));
    // The 20 was recorded 15 s before the window's end, which is three slots back from the last
    // one.
    EXPECT_EQ(hour[kRecentSlots - 4], 20);
    EXPECT_EQ(hour[kRecentSlots - 5], 10);
    EXPECT_TRUE(std::isnan(hour[0]));
    // Read later, the same samples have moved left; past an hour they are gone.
    EXPECT_EQ(h.lastHour(t0 + 25)[kRecentSlots - 2], 40);
    // Nothing was recorded at t0 + 25, so the newest slot is a gap and does not repeat the 40
    // before it.
    EXPECT_TRUE(std::isnan(h.lastHour(t0 + 25)[kRecentSlots - 1]));
    // A full hour later the time falls on the same place in an hour-long ring as the old sample,
    // so the age must be checked or the 40 would show as current.
    EXPECT_TRUE(std::isnan(h.lastHour(t0 + 20 + 3600)[kRecentSlots - 1]));
    // The oldest time still shown: 3595 s is 719 slots of five seconds back, which lands on index
    // 0.
    EXPECT_EQ(h.lastHour(t0 + 20 + 3595)[0], 40);

    SeriesHistory day;
    // A whole minute, so m0 and m0 + 30 share one slot and m0 + 60 opens the next.
    const std::int64_t m0 = 60 * 20'000;
    day.record(m0, 10);
    day.record(m0 + 30, 20);
    day.record(m0 + 60, 50);
    auto d = day.lastDay(m0 + 60);
    ASSERT_EQ(d.size(), kDaySlots);
    EXPECT_EQ(d[kDaySlots - 1], 50);
    EXPECT_EQ(d[kDaySlots - 2], 15) << "the mean of the minute's samples";
    // Back in time: dropped. A sleep of more than a day: nothing older shows.
    day.record(m0 + 10, 99);
    // Had the late 99 been taken in, this minute's mean would be (10 + 20 + 99) / 3 = 43.
    EXPECT_EQ(day.lastDay(m0 + 60)[kDaySlots - 2], 15);
    // Two whole days on, the sample falls on the place in a day-long ring that held the 50. It
    // must replace that value: averaged with it, the slot would read 28.5.
    day.record(m0 + 60 + 2 * 86400, 7);
    d = day.lastDay(m0 + 60 + 2 * 86400);
    EXPECT_EQ(d[kDaySlots - 1], 7);
    for (std::size_t i = 0; i + 1 < kDaySlots; ++i) ASSERT_TRUE(std::isnan(d[i])) << i;
}

TEST(MonitorHistory, TheStoreIsBoundedAndRefusesNonFiniteValues) {
    HistoryStore store;
    // A refused value must not create its series either, which the size of 0 below confirms.
    EXPECT_FALSE(store.record("t:A", 0, std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE(store.record("t:A", 0, std::numeric_limits<double>::infinity()));
    EXPECT_EQ(store.size(), 0u);
    // Each name is new, so this asks for far more series than the store keeps; record's result is
    // ignored because refusals are expected here.
    for (int i = 0; i < 10'000; ++i) store.record("t:" + std::to_string(i), 0, i);
    EXPECT_EQ(store.size(), HistoryStore::kMaxSeries);
    // The object's size can stand for its memory only because both rings lie inside it, which the
    // next check holds to.
    EXPECT_EQ(store.ringBytes(), HistoryStore::kMaxSeries * sizeof(SeriesHistory));
    // The 96 bytes are the allowance for whatever a series keeps besides its two arrays of floats.
    EXPECT_LE(sizeof(SeriesHistory), (kRecentSlots + kDaySlots) * sizeof(float) + 96) << "fixed rings, no heap";
    EXPECT_TRUE(store.record("t:0", 5, 1)) << "a kept series goes on";
    // The other series were last seen at 0, exactly 86,400 s ago, and go. The one recorded again
    // at 5 is 86,395 s old and stays.
    store.prune(86'400);
    EXPECT_EQ(store.size(), 1u) << "series not seen for a day are forgotten";
    EXPECT_NE(store.find("t:0"), nullptr);
}

// --- notices ---

TEST(MonitorNotices, OnePerThresholdReachedNotRepeatedAndArmedAgainAfterCharging) {
    struct Case {
        const char* name;
        std::vector<int> levels;
        std::vector<int> expectedThresholds;
    };
    // The expected lists hold thresholds, not levels. In the first case 19 gives 20, 15 gives
    // nothing new, 9 gives 10, 30 arms both again and 18 gives 20.
    const Case cases[] = {
        {"falls, charges, falls again", {25, 19, 15, 9, 30, 18}, {20, 10, 20}},
        {"exactly at a threshold counts", {21, 20, 20, 10}, {20, 10}},
        {"a plunge past both gives the lowest only", {50, 5, 4}, {10}},
        {"charging to between the thresholds arms only the lower one", {9, 15, 9, 19, 21, 19}, {10, 10, 20}},
        {"starting low announces once", {3, 3, 3}, {10}},
    };
    for (const auto& c : cases) {
        // One object lives through all the levels of a case, since it remembers what was
        // announced; a new one per case keeps that memory from crossing over.
        LowBatteryNotices notices(kDefaultThresholds);
        std::vector<int> seen;
        for (int level : c.levels)
            for (const auto& n : notices.update(airPodsLeft(level))) {
                if (n.part != "left") continue;
                EXPECT_EQ(n.deviceName, "AirPods Pro") << c.name;
                EXPECT_EQ(n.level, level) << c.name;
                seen.push_back(n.threshold);
            }
        // Compares order and count as well, so a repeated notice fails the case just as a lost one
        // does.
        EXPECT_EQ(seen, c.expectedThresholds) << c.name;
    }
}

TEST(MonitorNotices, EachPartAndDeviceIsTrackedAlone) {
    LowBatteryNotices notices({10, 20, 20, 150, 0});
    EXPECT_EQ(notices.thresholds(), (std::vector<int>{20, 10})) << "sorted, repeats and impossible ones dropped";
    auto first = notices.update(deviceRows({{"18-3f-70-72-c1-68", buds(15, 9, 80)},
                                            {"aa-bb-cc-dd-ee-02", {{"name", "Watch"}, {"batteryLevel", 19}}}}));
    // The left part at 15 reaches only 20, the right at 9 is announced for 10 alone, the case at
    // 80 gives nothing, and the Watch at 19 reaches 20.
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(noticeSummary(first[0]), "Low battery: AirPods Pro (left)");
    EXPECT_EQ(first[0].threshold, 20);
    EXPECT_EQ(noticeSummary(first[1]), "Low battery: AirPods Pro (right)");
    EXPECT_EQ(first[1].threshold, 10);
    EXPECT_EQ(noticeBody(first[2]), "Watch is at 19% (20% or less).");
    // A level that turns unreadable keeps the part's state.
    auto odd = deviceRows({{"aa-bb-cc-dd-ee-02", {{"name", "Watch"}, {"batteryLevel", "low"}}}});
    // Text in place of a level must not count as a recharge: that would arm the threshold again
    // and the 18 below would be announced a second time.
    EXPECT_TRUE(notices.update(odd).empty());
    EXPECT_TRUE(notices.update(deviceRows({{"aa-bb-cc-dd-ee-02", {{"name", "Watch"}, {"batteryLevel", 18}}}})).empty());
    // Thresholds changed in the settings: the new one applies at once.
    notices.setThresholds({30});
    // The level is still 18 and was covered by the notice for 20, yet 30 has not been announced
    // and so gives one now.
    auto after = notices.update(deviceRows({{"aa-bb-cc-dd-ee-02", {{"name", "Watch"}, {"batteryLevel", 18}}}}));
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].threshold, 30);
}

// --- readings and figures ---

TEST(MonitorReadings, ClientOrderOddValuesAndMarkupKeptAsText) {
    const ReplyDictionary model{
        {"F0Ac", fan("Left Side", 1200)},
        {"TC0P", temperature("CPU Proximity", 61.0)},
        {"Tp01", temperature("Core Performance 1", 55.5)},
        {"Tz1", temperature("Unknown", std::numeric_limits<double>::quiet_NaN())},
        {"Tz2", temperature("<b>bold</b>\u200F", std::numeric_limits<double>::infinity())},
        {"Tz3", temperature("Text", "hot")},
        {"XY", {{"a", 1}}},
    };
    const auto temps = temperatureRows(model);
    // The fan and the entry without a type are left out, while the three sensors without a usable
    // value keep their rows.
    ASSERT_EQ(temps.size(), 5u);
    EXPECT_EQ(temps[0].label, "CPU Proximity");
    EXPECT_FALSE(temps[0].die);
    EXPECT_TRUE(temps[1].die);
    // The key is added to a title that says nothing, so that several unknown sensors can be told
    // apart.
    EXPECT_EQ(temps[2].label, "Unknown (Tz1)");
    EXPECT_FALSE(temps[2].celsius) << "NaN is no reading";
    EXPECT_EQ(temps[3].label, "<b>bold</b>\u200F") << "names are data, kept as they are";
    EXPECT_FALSE(temps[3].celsius);
    EXPECT_FALSE(temps[4].celsius);
    ASSERT_EQ(fanRows(model).size(), 1u);
    EXPECT_EQ(fanRows(model)[0].maxRpm, 6000);

    const auto devices = deviceRows({{"aa-bb-cc-dd-ee-03", {{"batteryLevel", 91}, {"isCharging", 1}}},
                                     {"aa-bb-cc-dd-ee-01", buds(80, 75, 40)}});
    ASSERT_EQ(devices.size(), 2u);
    // By address the other device would come first. The key's hyphens and small letters become
    // colons and capitals when it stands in for a name.
    EXPECT_EQ(devices[0].name, "AA:BB:CC:DD:EE:03") << "sorted by name, the address when there is none";
    EXPECT_FALSE(devices[0].charging) << "a charging flag that is not a boolean is no flag";
    ASSERT_EQ(devices[1].parts.size(), 3u);
    EXPECT_EQ(devices[1].parts[2].part, "case");
}

TEST(MonitorFigures, IconFigureAndTooltip) {
    Readings r;
    // The hottest sensor here is not a die sensor, so a choice by temperature alone would give 80
    // and fail.
    r.temperatures = temperatureRows({{"TC0P", temperature("CPU Proximity", 80.0)},
                                      {"Tp01", temperature("Core Performance 1", 47.4)},
                                      {"Tp02", temperature("PMGR SOC Die 3", 52.6)}});
    r.fans = fanRows({{"F0Ac", fan("Left Side", 1200)}, {"F1Ac", fan("Right Side", 2400)}});
    r.devices = deviceRows({{"18-3f-70-72-c1-68", buds(19, 90, 50)}, {"aa-bb-cc-dd-ee-02", {{"name", "Watch"}, {"batteryLevel", 64}}}});

    struct Case {
        const char* choice;
        TemperatureUnit unit;
        const char* text;
        const char* series;
    };
    // Figures are rounded: 52.6 °C shows as 53, and as 52.6 × 1.8 + 32 = 126.68 °F it shows as
    // 127. The prefixes t, b and f pick temperature, battery and fan.
    const Case cases[] = {
        {kAutoFigure, TemperatureUnit::Celsius, "53°", "t:Tp02"},  // hottest die, not the hotter proximity
        {kAutoFigure, TemperatureUnit::Fahrenheit, "127°", "t:Tp02"},
        {"t:TC0P", TemperatureUnit::Celsius, "80°", "t:TC0P"},
        {"b:aa-bb-cc-dd-ee-02:", TemperatureUnit::Celsius, "64%", "b:aa-bb-cc-dd-ee-02:"},
        {"f:F1Ac", TemperatureUnit::Celsius, "2.4k", "f:F1Ac"},
        {"t:gone", TemperatureUnit::Celsius, "53°", "t:Tp02"},  // a sensor no longer there: the default
    };
    for (const auto& c : cases) {
        const auto figure = chooseIconFigure(r, c.choice, c.unit);
        EXPECT_EQ(figure.text, c.text) << c.choice;
        // The series names what is shown, not what was asked for, so a missing sensor's choice
        // comes back as the default's series.
        EXPECT_EQ(figure.series, c.series) << c.choice;
    }
    // U+2068 and U+2069 isolate each device or sensor name, so that right-to-left text in it
    // cannot reorder the rest of the line.
    EXPECT_EQ(tooltipText(r, TemperatureUnit::Celsius),
              "Hottest: 52.6 °C (\u2068PMGR SOC Die 3\u2069)\nFans: 1200 rpm to 2400 rpm\nLowest battery: 19% (\u2068AirPods Pro left\u2069)");
    // Markup characters are swapped for look-alikes. The direction override stays, but its effect
    // ends at the closing isolate mark.
    EXPECT_EQ(inertName("<b>A&B</b>\u202E"), "\u2068\u2039b\u203AA\uFF06B\u2039/b\u203A\u202E\u2069");

    Readings noDie = r;
    noDie.temperatures = temperatureRows({{"TC0P", temperature("CPU Proximity", 80.0)}});
    // The 80 °C proximity sensor is still there, but the automatic choice passes over it.
    EXPECT_EQ(chooseIconFigure(noDie, kAutoFigure, TemperatureUnit::Celsius).text, "19%") << "no die sensor: lowest battery";
    EXPECT_EQ(chooseIconFigure(Readings{}, kAutoFigure, TemperatureUnit::Celsius).text, "");
    EXPECT_EQ(tooltipText(Readings{}, TemperatureUnit::Fahrenheit), "No temperatures\nNo fans\nNo batteries");
    EXPECT_EQ(formatTemperature(-40.0, TemperatureUnit::Fahrenheit), "-40.0 °F");
    // The value is finite, so a check for NaN and infinity alone would let it through to a
    // conversion no integer type can hold.
    EXPECT_EQ(shortTemperature(1e300, TemperatureUnit::Celsius), "?");
    EXPECT_EQ(formatRpm(1e300), "?");
}

// --- helper states ---

client::CallFailure failure(client::CallFailure::Kind kind) { return {kind, "why"}; }

TEST(MonitorStates, RestartKeepsReadingsAndHistoryThenAbsentOrFailing) {
    MonitorState state;
    EXPECT_EQ(state.state(), HelperState::Waiting);
    const ReplyDictionary model{{"Tp01", temperature("Core Performance 1", 50.0)}};
    const ReplyDictionary bt{{"18-3f-70-72-c1-68", buds(19, 90, 50)}};
    // The sensor reply comes first, the Bluetooth reply second, then the time in seconds; either
    // reply may be a failure instead. The left bud at 19 gives the one notice.
    auto notices = state.apply({model, bt}, 100);
    EXPECT_EQ(state.state(), HelperState::Running);
    EXPECT_EQ(notices.size(), 1u);

    const auto gone = failure(client::CallFailure::Kind::NotOnBus);
    state.apply({gone, gone}, 105);
    EXPECT_EQ(state.state(), HelperState::Restarting);
    EXPECT_EQ(state.readings().temperatures.size(), 1u) << "the last readings stay on show";
    // This is 29 s after the last good reply at 100, still taken for a restart; the call at 130
    // makes it 30 s and the helper counts as absent.
    state.apply({gone, gone}, 129);
    EXPECT_EQ(state.state(), HelperState::Restarting);
    state.apply({gone, gone}, 130);
    EXPECT_EQ(state.state(), HelperState::Absent);

    notices = state.apply({model, bt}, 135);
    EXPECT_EQ(state.state(), HelperState::Running);
    EXPECT_TRUE(notices.empty()) << "a helper's restart does not repeat a notice";
    const auto hour = state.history().find("t:Tp01")->lastHour(135);
    EXPECT_EQ(hour[kRecentSlots - 1], 50);
    // The sample from 100 is 35 s old, seven slots before the newest.
    EXPECT_EQ(hour[kRecentSlots - 8], 50) << "history from before the restart is kept";

    // Garbage from the helper: failing at once, not taken for a restart.
    state.apply({failure(client::CallFailure::Kind::BadReply), failure(client::CallFailure::Kind::BadReply)}, 140);
    // A bad reply proves that something answered, so the waiting time given to a helper gone from
    // the bus does not apply.
    EXPECT_EQ(state.state(), HelperState::Failing);
    // Half an answer is an answer; the failed half is said.
    state.apply({ReplyDictionary{}, failure(client::CallFailure::Kind::Unreachable)}, 145);
    EXPECT_EQ(state.state(), HelperState::Running);
    // An empty dictionary is a good reply that lists no sensors, and it is told apart from a
    // failed call.
    EXPECT_TRUE(state.noSensors());
    EXPECT_EQ(state.problem(), "why");
    EXPECT_EQ(state.readings().devices.size(), 1u) << "the devices of the last good reply stay";
}

// Replies read in place, as the poller reads them: new figures refresh the rows made before, a new
// shape makes them again, and a series whose figure was gone for a day is forgotten and then kept
// afresh when the figure comes back (the rows' series are found again, not used after forgetting).
TEST(MonitorStates, FiguresReadInPlaceRefreshTheRowsAndTheirSeries) {
    MonitorState state;
    ReplyDictionary model = {{"TC0P", {{"title", "CPU"}, {"type", "temperature"}, {"value", 40.0}}}};
    ReplyDictionary bt = {{"aa-bb", {{"batteryLevel", 50}, {"isCharging", false}, {"name", "Mouse"}}}};
    const std::optional<ReplyDictionary> noSources;
    const auto poll = [&](platform::ReplyChange m, platform::ReplyChange b, std::int64_t now) {
        state.apply(PolledReplies{m, b, model, bt, noSources}, now);
    };
    poll(platform::ReplyChange::Shape, platform::ReplyChange::Shape, 3600);
    bt["aa-bb"]["batteryLevel"] = Value(45);
    bt["aa-bb"]["isCharging"] = Value(true);
    model["TC0P"]["value"] = Value(std::nan(""));
    poll(platform::ReplyChange::Values, platform::ReplyChange::Values, 3605);
    ASSERT_EQ(state.readings().devices.size(), 1u);
    EXPECT_EQ(state.readings().devices[0].parts.at(0).level, 45.0);
    EXPECT_EQ(state.readings().devices[0].charging, true);
    EXPECT_EQ(state.readings().temperatures.at(0).celsius, std::nullopt);
    std::int64_t now = 3605;
    for (; now <= 3600 + 86400 + 60; now += 60) poll(platform::ReplyChange::None, platform::ReplyChange::None, now);
    EXPECT_EQ(state.history().find("t:TC0P"), nullptr) << "a day without the figure";
    ASSERT_NE(state.history().find("b:aa-bb:"), nullptr);
    model["TC0P"]["value"] = Value(41.0);
    poll(platform::ReplyChange::Values, platform::ReplyChange::None, now);
    EXPECT_EQ(state.readings().temperatures.at(0).celsius, 41.0);
    ASSERT_NE(state.history().find("t:TC0P"), nullptr);
    EXPECT_EQ(state.history().find("t:TC0P")->lastHour(now).back(), 41.0f);
    // Only a new shape makes the rows again: a title is not a figure.
    model["TC0P"]["title"] = Value("CPU Die");
    poll(platform::ReplyChange::Shape, platform::ReplyChange::None, now + 5);
    EXPECT_EQ(state.readings().temperatures.at(0).label, "CPU Die");
}

// The icon holds its figure while the reading wavers across a rounding boundary, and takes a new
// one once it has moved half a step (never showing a whole step off), or on a new series or greying.
TEST(MonitorFigures, TheIconHoldsAWaveringFigure) {
    const auto temperature = [](double v, const char* series = "t:Tp01") {
        return IconFigure{shortTemperature(v, TemperatureUnit::Celsius), series, false, v};
    };
    struct Step {
        IconFigure figure;
        bool greyed;
        bool takes;
        const char* why;
    };
    const Step steps[] = {
        {temperature(47.4), false, true, "the first figure"},
        {temperature(47.6), false, false, "\"48°\" but 0.2 from the 47.4 shown"},
        {temperature(47.3), false, false, "the same text"},
        {temperature(47.95), false, true, "\"48°\" and 0.55 from the 47.4 shown"},
        {temperature(47.6), false, false, "the same text"},
        {temperature(47.49), false, false, "\"47°\" but 0.46 from the 47.95 shown"},
        {temperature(47.4), false, true, "\"47°\" and 0.55 from the 47.95 shown"},
        {temperature(47.4), true, true, "greyed"},
        {temperature(47.4), false, true, "no longer greyed"},
        {temperature(47.3, "t:Tp02"), false, true, "another series"},
        {IconFigure{"19%", "b:aa:left", true, 19}, false, true, "a battery"},
        {IconFigure{"18%", "b:aa:left", true, 18}, false, true, "a whole percent lower"},
        {IconFigure{"1.2k", "f:F0Ac", false, 1249, 100}, false, true, "a fan"},
        {IconFigure{"1.3k", "f:F0Ac", false, 1251, 100}, false, false, "2 rpm more"},
        {IconFigure{"1.3k", "f:F0Ac", false, 1300, 100}, false, true, "51 rpm more"},
        {IconFigure{}, false, true, "nothing to show"},
    };
    IconHold hold;
    for (const Step& step : steps) EXPECT_EQ(hold.takes(step.figure, step.greyed), step.takes) << step.why;
}

}  // namespace
}  // namespace orrery::monitor
