// The tray controller and popup, offscreen, fed poll outcomes as the poller hands them over: the
// icon and tooltip are set only when what they show changes; names from the helper stay plain
// text; huge, odd and failing replies give a clear state; the settings and start at login apply.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QSpinBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <limits>

#include "monitor/monitor_options.h"
#include "monitor/history_chart.h"
#include "monitor/monitor_settings.h"
#include "monitor/popup_window.h"
#include "monitor/settings_dialog.h"
#include "monitor/start_at_login.h"
#include "monitor/tray_controller.h"

namespace orrery::monitor {
namespace {

using platform::ReplyDictionary;

// Stands in for the desktop's start-at-login setting. It keeps every requested value in order, and
// its state is public so that a test can change it behind the controller's back.
class RecordingStartAtLogin final : public StartAtLogin {
public:
    bool enabled() const override { return on; }
    std::string setEnabled(bool value) override {
        calls.push_back(value);
        on = value;
        return {};
    }
    bool on = false;
    std::vector<bool> calls;
};

// One sensor entry as the helper sends it. The value is a plain Value rather than a double, so a
// test can pass NaN or infinity through the same path.
EntryMap temperature(const std::string& title, Value value) {
    return {{"title", title}, {"type", "temperature"}, {"unit", "celcius"}, {"value", value}};
}

// Only the die sensor Tp01 follows the argument; TC0P stays at 40.0. Above 40 the die is therefore
// both the icon's automatic figure and the tooltip's hottest sensor.
ReplyDictionary model(double die) {
    return {{"F0Ac", {{"title", "Left Side"}, {"type", "fans"}, {"value", 1200}, {"minvalue", 1200}, {"maxvalue", 6000}}},
            {"Tp01", temperature("Core Performance 1", die)},
            {"TC0P", temperature("CPU Proximity", 40.0)}};
}
// The right bud stays at 90 and the case at 60, so the left bud is the lowest battery only while
// its level is below 60.
ReplyDictionary bluetooth(int left) {
    return {{"18-3f-70-72-c1-68", {{"name", "AirPods Pro"}, {"batteryLevelLeft", left}, {"batteryLevelRight", 90},
                                   {"batteryLevelCase", 60}, {"isCharging", false}}}};
}

client::CallFailure failure(client::CallFailure::Kind kind, const char* why) { return {kind, why}; }

class MonitorTray : public ::testing::Test {
protected:
    // The defaults are process-wide and must be set before any QSettings is created. They send
    // settings opened without an explicit path to the temporary folder instead of the user's own.
    // The folder is a member, so it exists by the time this body runs.
    MonitorTray() {
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder.path());
    }
    // Each call opens the same file anew, which lets a second controller read what the first one
    // stored.
    std::unique_ptr<QSettings> settings() { return std::make_unique<QSettings>(folder.path() + "/monitor.ini", QSettings::IniFormat); }
    // Both callbacks capture the fixture, so a tray must not outlive it; the tests hold theirs in
    // locals.
    std::unique_ptr<TrayController> makeTray() {
        return std::make_unique<TrayController>(login, [this] { return settings(); }, [this] { return now; });
    }
    // Does the poller's part by hand: the clock moves 5 s first, then the outcome is applied at
    // the new time. Leaving out the sources means that the helper was not asked for them.
    void poll(TrayController& tray, client::CallResult m, client::CallResult b,
              std::optional<ReplyDictionary> sources = std::nullopt) {
        now += 5;
        tray.apply({std::move(m), std::move(b), std::move(sources)});
    }

    QTemporaryDir folder;
    RecordingStartAtLogin login;
    std::int64_t now = 3600;
};

TEST_F(MonitorTray, IconAndTooltipAreSetOnlyWhenTheirTextChanges) {
    auto tray = makeTray();
    std::vector<QString> notices;
    QObject::connect(tray.get(), &TrayController::notifyRequested,
                     [&](const QString& summary, const QString&) { notices.push_back(summary); });
    EXPECT_EQ(tray->iconRenders(), 1) << "the greyed waiting icon";
    EXPECT_TRUE(tray->iconGreyed());

    poll(*tray, model(47.2), bluetooth(50));
    EXPECT_EQ(tray->iconText(), "47°");
    EXPECT_FALSE(tray->iconGreyed());
    EXPECT_EQ(tray->iconRenders(), 2);
    // Taken as a baseline, because the test does not fix how many tooltip updates come before this
    // point.
    const int tooltips = tray->tooltipUpdates();
    // The characters U+2068 and U+2069 isolate each name, so a right-to-left one cannot reorder
    // the figures around it.
    EXPECT_EQ(tray->trayIcon().toolTip(),
              "Hottest: 47.2 °C (\u2068Core Performance 1\u2069)\nFan: 1200 rpm\nLowest battery: 50% (\u2068AirPods Pro left\u2069)");

    // The same figures, or a change below what the icon shows: nothing is redrawn.
    for (int i = 0; i < 20; ++i) poll(*tray, model(47.2), bluetooth(50));
    // 46.9 still rounds to 47, so the icon keeps its text, while the tooltip goes from 47.2 to
    // 46.9.
    poll(*tray, model(46.9), bluetooth(50));
    EXPECT_EQ(tray->iconRenders(), 2);
    EXPECT_EQ(tray->tooltipUpdates(), tooltips + 1) << "the tooltip's decimal changed once";
    poll(*tray, model(48.0), bluetooth(50));
    EXPECT_EQ(tray->iconRenders(), 3);

    // Settings: a battery figure and °F, and the threshold moved up.
    MonitorSettings chosen;
    // A series key is a kind, a key from the reply and, for batteries, the part: "t:" for
    // temperatures, "f:" for fans, "b:" for batteries.
    chosen.figure = "b:18-3f-70-72-c1-68:left";
    chosen.unit = TemperatureUnit::Fahrenheit;
    chosen.thresholds = {55};
    // The icon changes at once from the readings already held, without waiting for a poll. The
    // notice for 50%, now under the threshold of 55, comes only with the next outcome.
    tray->applySettings(chosen);
    EXPECT_EQ(tray->iconText(), "50%");
    poll(*tray, model(48.0), bluetooth(50));
    ASSERT_EQ(notices.size(), 1u) << "the new threshold applies at the next poll";
    EXPECT_EQ(notices[0], "Low battery: AirPods Pro (left)");
    // 48.0 °C × 9 / 5 + 32 = 118.4 °F.
    EXPECT_TRUE(tray->trayIcon().toolTip().startsWith("Hottest: 118.4 °F"));
    // Stored, and read back by the next controller.
    auto again = makeTray();
    // The stored figure is loaded, but a new controller has no readings yet, so there is no text
    // to show before its first poll.
    EXPECT_EQ(again->iconText(), "");
    poll(*again, model(48.0), bluetooth(42));
    EXPECT_EQ(again->iconText(), "42%");
}

TEST_F(MonitorTray, HelperAbsentRestartingAndBack) {
    auto tray = makeTray();
    tray->showDetails();
    const auto gone = failure(client::CallFailure::Kind::NotOnBus, "the helper is not running");
    // No reading has ever arrived, so the tray goes straight to the absent state; the grace period
    // of a restart needs earlier figures to keep.
    poll(*tray, gone, gone);
    EXPECT_TRUE(tray->iconGreyed());
    EXPECT_EQ(tray->popup().statusText(), "The helper is not running.");
    EXPECT_TRUE(tray->popup().offersStart());
    EXPECT_TRUE(tray->trayIcon().toolTip().contains("not running"));

    poll(*tray, model(50), bluetooth(80));
    EXPECT_FALSE(tray->iconGreyed());
    EXPECT_FALSE(tray->popup().offersStart());
    // In these texts "# " marks a heading and "! " a note, and a tab separates a name from its
    // figure. The list is kept to compare with the popup during the restart.
    const QStringList running = tray->popup().rowTexts();
    ASSERT_GE(running.size(), 7);
    EXPECT_EQ(running[0], "# Temperatures");
    // Upper case sorts before lower case, so TC0P comes ahead of Tp01 although the latter is
    // hotter.
    EXPECT_EQ(running[1], "CPU Proximity\t40.0 °C") << "the client's order: the reply's key order";
    EXPECT_EQ(running[2], "Core Performance 1\t50.0 °C");
    EXPECT_EQ(running[3], "# Fans");

    // The helper restarts: the rows and the icon stay as they were, the popup says why.
    poll(*tray, gone, gone);
    EXPECT_FALSE(tray->iconGreyed());
    EXPECT_EQ(tray->iconText(), "50°");
    EXPECT_EQ(tray->popup().rowTexts(), running);
    EXPECT_TRUE(tray->popup().statusText().contains("restarting"));
    // With the failed poll above this makes seven, so the last one comes 35 s after the last good
    // reading.
    for (int i = 0; i < 6; ++i) poll(*tray, gone, gone);
    EXPECT_TRUE(tray->iconGreyed()) << "not back within the grace period";
    EXPECT_TRUE(tray->popup().offersStart());

    // A start asked from the popup goes to the poller.
    int starts = 0;
    QObject::connect(tray.get(), &TrayController::startHelperRequested, [&] { ++starts; });
    // The button is looked up by type alone, so this relies on the start button being the push
    // button that is found.
    tray->popup().findChild<QPushButton*>()->click();
    EXPECT_EQ(starts, 1);

    // No sensors on this machine.
    poll(*tray, ReplyDictionary{}, ReplyDictionary{});
    const QStringList empty = tray->popup().rowTexts();
    EXPECT_TRUE(empty.join('\n').contains("no sensor source")) << empty.join('\n').toStdString();
    EXPECT_TRUE(empty.join('\n').contains("No Bluetooth batteries."));
    EXPECT_EQ(tray->iconText(), "");
    // The helper says which source it misses: the popup says so too, in the helper's words as text.
    const ReplyDictionary sources{
        {"smc", {{"found", false}, {"detail", "looked for applesmc"}, {"fix", "no <b>applesmc</b> driver"}}},
        {"hid", {{"found", true}, {"detail", "2 services"}}}};
    poll(*tray, ReplyDictionary{}, ReplyDictionary{}, sources);
    // The line breaks on both sides make sure that the note is a row of its own with nothing
    // added.
    EXPECT_TRUE(tray->popup().rowTexts().join('\n').contains("\n! No temperatures or fans: no <b>applesmc</b> driver.\n"))
        << tray->popup().rowTexts().join('\n').toStdString();
    // By default a QLabel guesses whether its text is rich text, so each label must be set to
    // plain text explicitly.
    for (QLabel* label : tray->popup().findChildren<QLabel*>()) EXPECT_EQ(label->textFormat(), Qt::PlainText);
    // Sensors back: the note goes.
    poll(*tray, model(50.0), ReplyDictionary{});
    EXPECT_FALSE(tray->popup().rowTexts().join('\n').contains("No temperatures or fans"));
}

TEST_F(MonitorTray, BadInputGivesAClearStateAndNoMarkup) {
    auto tray = makeTray();
    tray->showDetails();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Each entry is odd in its own way: markup in a name, a direction override with NaN, an
    // infinite die temperature, a title and value of the wrong types, and a fan with neither
    // minimum nor maximum.
    ReplyDictionary odd{
        {"Ta", temperature("<b>bold</b> <img src=x>", 30.0)},
        {"Tb", temperature("\u202Ereversed", nan)},
        {"Tc", temperature("Core Performance 2", inf)},
        {"Td", {{"title", 5}, {"type", "temperature"}, {"value", true}}},
        {"Fa", {{"title", "Fan"}, {"type", "fans"}, {"value", -inf}}},
    };
    ReplyDictionary devices{{"aa-bb-cc-dd-ee-ff", {{"name", "<i>Mouse</i>"}, {"batteryLevel", nan}, {"isCharging", "yes"}}}};
    poll(*tray, odd, devices);
    const QStringList rows = tray->popup().rowTexts();
    EXPECT_TRUE(rows.contains("<b>bold</b> <img src=x>\t30.0 °C"));
    EXPECT_TRUE(rows.contains("\u202Ereversed\t?"));
    EXPECT_TRUE(rows.contains("Core Performance 2\t?"));
    // The missing limits read as unknown, just like the infinite speed; none of them turns into 0.
    EXPECT_TRUE(rows.contains("Fan\t? (min ?, max ?)"));
    EXPECT_TRUE(rows.contains("<i>Mouse</i>\t?"));
    for (QLabel* label : tray->popup().findChildren<QLabel*>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    // The finite 30.0 belongs to a sensor that is not a die, and the only die sensor is infinite.
    // The automatic figure does not fall back to another sensor, though the tooltip below does
    // name the 30.0.
    EXPECT_EQ(tray->iconText(), "") << "no finite die temperature, no battery level";
    // Some tray hosts interpret markup in tooltips, so the angle brackets are replaced by
    // look-alike quotation marks. The popup can keep the real ones because its labels are plain
    // text.
    EXPECT_EQ(tray->trayIcon().toolTip().split('\n')[0], "Hottest: 30.0 °C (\u2068\u2039b\u203Abold\u2039/b\u203A \u2039img src=x\u203A\u2069)")
        << "no markup reaches the tray host";
    // Unreadable values inside a well-formed reply do not count as a failing helper.
    EXPECT_FALSE(tray->iconGreyed());

    // Garbage types from the helper: failing at once, with the reason.
    const auto garbage = failure(client::CallFailure::Kind::BadReply, "the helper's reply is not a{sa{sv}}");
    // Unlike a helper that has left the bus, a reply of the wrong type gets no grace period, even
    // though figures were shown just before.
    poll(*tray, garbage, garbage);
    EXPECT_TRUE(tray->iconGreyed());
    EXPECT_TRUE(tray->popup().statusText().contains("a{sa{sv}}"));

    // 10,000 sensors: the popup shows the first hundred and counts the rest; history stays bounded.
    ReplyDictionary huge;
    // Starting at 100000 gives every key six digits, so their text order is also their number
    // order. The temperatures run from 20 to 69 and start again.
    for (int i = 0; i < 10'000; ++i) huge["T" + std::to_string(100000 + i)] = temperature("Sensor " + std::to_string(i), 20.0 + i % 50);
    poll(*tray, huge, ReplyDictionary{});
    const QStringList many = tray->popup().rowTexts();
    EXPECT_TRUE(many.contains("! and 9900 more"));
    // A loose limit: besides the hundred sensor rows there is room for headings and notes, but not
    // for a list that grows with the reply.
    EXPECT_LT(many.size(), 2 * kMaxRowsPerSection);
    EXPECT_LE(tray->state().history().size(), HistoryStore::kMaxSeries);
    // None of these sensors has a die's name, so even 69 degrees gives the icon no figure.
    EXPECT_EQ(tray->iconText(), "");
}

TEST_F(MonitorTray, RowsOpenTheirDayChartAndTheMenuSwitchesStartAtLogin) {
    auto tray = makeTray();
    tray->showDetails();
    for (int i = 0; i < 30; ++i) {
        // 55 + 5 = 60 s between polls, so each of the 30 readings falls in a minute of its own and
        // none is merged with another.
        now += 55;  // one poll a minute, plus the 5 s poll() adds
        poll(*tray, model(40 + i % 7), bluetooth(80));
    }
    tray->popup().openChart("t:Tp01");
    auto* chart = tray->popup().findChild<HistoryChart*>("historyChart");
    ASSERT_NE(chart, nullptr);
    EXPECT_EQ(chart->pointCount(), 30) << "one point a minute";
    EXPECT_TRUE(chart->windowTitle().startsWith("Core Performance 1"));
    chart->close();

    QStringList entries;
    for (QAction* action : tray->menu().actions())
        if (!action->isSeparator()) entries << action->text();
    EXPECT_EQ(entries, (QStringList{"Show details", "Settings…", "Start at login", "Quit"}));
    // This indexes the full list, separators included, so it finds the right entry only while no
    // separator stands before it.
    QAction* startAtLogin = tray->menu().actions()[2];
    EXPECT_FALSE(startAtLogin->isChecked());
    // Triggering toggles the check mark and must reach the login object exactly once, with true.
    startAtLogin->trigger();
    EXPECT_EQ(login.calls, std::vector<bool>{true});
    EXPECT_TRUE(startAtLogin->isChecked());
    login.on = false;  // changed elsewhere: the menu reads it again when it opens
    // The signal is emitted by hand, so the menu does not have to be opened on screen.
    emit tray->menu().aboutToShow();
    EXPECT_FALSE(startAtLogin->isChecked());
}

TEST_F(MonitorTray, SettingsThatDoNotReadBackGiveTheDefaults) {
    auto stored = settings();
    stored->setValue("iconFigure", "");
    stored->setValue("temperatureUnit", "kelvin");
    // 15 and 5 survive in the order stored. "x" is no number, and 120 and -3 are not possible
    // levels; each is dropped without spoiling the others.
    stored->setValue("lowBatteryThresholds", "15, x, 120, -3, 5");
    const MonitorSettings read = loadSettings(*stored);
    EXPECT_EQ(read.figure, kAutoFigure);
    EXPECT_EQ(read.unit, TemperatureUnit::Celsius);
    EXPECT_EQ(read.thresholds, (std::vector<int>{15, 5}));
    stored->setValue("lowBatteryThresholds", "");
    EXPECT_TRUE(loadSettings(*stored).thresholds.empty()) << "both thresholds turned off stay off";
    // A key that is absent, as before any settings were saved, is the case that brings the default
    // thresholds back.
    stored->remove("lowBatteryThresholds");
    EXPECT_EQ(loadSettings(*stored).thresholds, kDefaultThresholds);
}

TEST(MonitorSettingsDialog, OffersEveryShownSeriesAndReadsBackWhatWasPicked) {
    Readings readings;
    readings.temperatures = temperatureRows(model(50));
    readings.fans = fanRows(model(50));
    readings.devices = deviceRows(bluetooth(40));
    MonitorSettings current;
    current.figure = "t:gone";  // a sensor no longer there stays selectable
    SettingsDialog dialog(current, readings, true);
    // The boxes are told apart only by their order in the dialog, here the figure and then the
    // unit, so moving them breaks the test.
    auto* figure = dialog.findChildren<QComboBox*>().at(0);
    auto* unit = dialog.findChildren<QComboBox*>().at(1);
    QStringList offered;
    for (int i = 0; i < figure->count(); ++i) offered << figure->itemData(i).toString();
    // The automatic choice comes first, then temperatures, fans and battery parts in row order.
    // The current figure is added at the end because the readings do not contain it.
    EXPECT_EQ(offered, (QStringList{"auto", "t:TC0P", "t:Tp01", "f:F0Ac", "b:18-3f-70-72-c1-68:left",
                                    "b:18-3f-70-72-c1-68:right", "b:18-3f-70-72-c1-68:case", "t:gone"}));
    EXPECT_EQ(figure->currentData().toString(), "t:gone");
    EXPECT_TRUE(dialog.startAtLogin());

    // Counting from 0, index 4 is the left bud in the list above, and index 1 of the unit box is
    // Fahrenheit.
    figure->setCurrentIndex(4);
    unit->setCurrentIndex(1);
    const auto spins = dialog.findChildren<QSpinBox*>();
    ASSERT_EQ(spins.size(), 2);
    spins[0]->setValue(30);
    spins[1]->setValue(0);  // off
    dialog.findChild<QCheckBox*>()->setChecked(false);
    // The choices are read straight from the widgets, so the dialog is never run. The box at 0
    // adds no threshold, which leaves only 30.
    const MonitorSettings picked = dialog.settings();
    EXPECT_EQ(picked.figure, "b:18-3f-70-72-c1-68:left");
    EXPECT_EQ(picked.unit, TemperatureUnit::Fahrenheit);
    EXPECT_EQ(picked.thresholds, std::vector<int>{30});
    EXPECT_FALSE(dialog.startAtLogin());
}

TEST(MonitorArguments, AcceptedAndRefused) {
    const auto parse = [](std::vector<std::string> args) { return parseMonitorArguments(args); };
    // 0.5 is the lowest interval accepted, so this tests the edge of the range too.
    const auto ok = parse({"--show-details", "--poll-seconds", "0.5"});
    ASSERT_TRUE(std::holds_alternative<MonitorOptions>(ok));
    EXPECT_TRUE(std::get<MonitorOptions>(ok).showDetails);
    EXPECT_EQ(std::get<MonitorOptions>(ok).pollSeconds, 0.5);
    EXPECT_EQ(std::get<MonitorOptions>(parse({})).pollSeconds, 5);
    // "nan" does parse as a floating-point number, but every ordered comparison with it is false,
    // so a check for too small or too large alone would let it through. "5s" starts with a valid
    // number, so the whole argument has to be read.
    const std::pair<std::vector<std::string>, const char*> refused[] = {
        {{"--poll-seconds"}, "--poll-seconds needs a number of seconds"},
        {{"--poll-seconds", "0.1"}, "--poll-seconds takes 0.5 to 3600 seconds, not '0.1'"},
        {{"--poll-seconds", "nan"}, "--poll-seconds takes 0.5 to 3600 seconds, not 'nan'"},
        {{"--poll-seconds", "5s"}, "--poll-seconds takes 0.5 to 3600 seconds, not '5s'"},
        {{"model"}, "unknown argument 'model'"},
    };
    for (const auto& [args, message] : refused) {
        // The parser gives either the options or a message, and the message is compared in full,
        // including the refused argument it quotes.
        const auto result = parse(args);
        ASSERT_TRUE(std::holds_alternative<std::string>(result)) << message;
        EXPECT_EQ(std::get<std::string>(result), message);
    }
}

}  // namespace
}  // namespace orrery::monitor
