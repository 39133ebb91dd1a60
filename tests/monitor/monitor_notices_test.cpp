// Low-battery notices end to end: the simulated helper as a process on a private bus, python3-
// dbusmock's notification daemon, and the monitor's own chain (poller through the client library,
// tray controller, desktop notices). The simulated AirPods' left bud falls 25 → 19 → 15 → 9 → 30 →
// 18 through machine-file reloads; the daemon must have been told exactly 20 %, 10 %, 20 %.
#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>

#include <QSettings>
#include <QTemporaryDir>
#include <fstream>
#include <nlohmann/json.hpp>

#include "common/settings.h"
#include "monitor/desktop_notifications.h"
#include "monitor/poller.h"
#include "monitor/start_at_login.h"
#include "monitor/tray_controller.h"
#include "platform/sim/simulator_control.h"
#include "tests/support/bus_name.h"
#include "tests/support/child_process.h"
#include "tests/support/private_bus.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/wait.h"

namespace orrery::monitor {
namespace {

namespace fs = std::filesystem;

// The readings key of the simulated AirPods: lower case with dashes, while the notices print the
// same address in upper case with colons.
constexpr const char* kBuds = "18-3f-70-72-c1-68";

class NoLogin final : public StartAtLogin {
public:
    bool enabled() const override { return false; }
    std::string setEnabled(bool) override { return "not here"; }
};

// The simulator build's helper is started directly as a child process, so these tests need no
// D-Bus activation file.
fs::path helperProgram() {
    return fs::path(ORRERY_BUNDLES_DIR) / "sim/OrreryPluginsManager.app/Contents/Library/LoginItems" /
           (std::string(HelperBundleIdentifier) + ".app") / "Contents/MacOS/OrrerySMCHelper";
}

class MonitorLowBatteryNotices : public ::testing::Test {
protected:
    // The order matters: the machine file must exist with its first level before the helper
    // starts, because the helper is given only its path.
    void SetUp() override {
        std::ifstream in(fs::path(ORRERY_SOURCE_DIR) / "fixtures/machines/Mac14,6.json");
        description = nlohmann::ordered_json::parse(in);
        machineFile = home.path() / "machine.json";
        // 25 lies above both default thresholds, 20 and 10, so the first reading announces
        // nothing.
        setLeft(25);
        // The helper sees only the private session bus and the temporary home; the system bus
        // address leads nowhere, which keeps the host's real devices out of the test.
        helper = std::make_unique<test::ChildProcess>(
            helperProgram(), std::vector<std::string>{},
            std::map<std::string, std::string>{{"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                                               {"HOME", home.path().string()},
                                               {"XDG_DATA_HOME", ""},
                                               {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent"},
                                               {"ORRERY_SIM_MACHINE", machineFile.string()}});
        connection = sdbus::createSessionBusConnectionWithAddress(bus.address());
    }

    // Changes every connected device that reports a left level, then writes the whole description
    // again. The helper does not learn of it here: ReloadMachine must follow. For 19 the stored
    // text is "19%".
    void setLeft(int level) {
        for (auto& device : description["bluetoothReport"]["SPBluetoothDataType"][0]["device_connected"])
            for (auto& [name, properties] : device.items())
                if (properties.contains("device_batteryLevelLeft"))
                    properties["device_batteryLevelLeft"] = std::to_string(level) + "%";
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before a reload can read it.
        std::ofstream(machineFile) << description.dump();
    }

    // Blocks until the simulator has replied, for at most 15 s (the time-out is in microseconds),
    // so successive calls take effect in the order written. A D-Bus error is thrown and fails the
    // test.
    void simulator(const char* method) {
        auto proxy = sdbus::createProxy(*connection, sim::kSimulatorBusName, sim::kSimulatorObjectPath);
        proxy->callMethod(proxy->createMethodCall(sim::kSimulatorInterface, method), 15'000'000);
    }

    // Polls as the monitor does, handing every outcome to the tray, until the left bud reads `level`.
    bool pollUntilLeft(Poller& poller, TrayController& tray, int level) {
        const auto shown = QObject::connect(&poller, &Poller::polled, &tray, [&](const PolledReplies& polled) {
            now += 5;
            tray.apply(polled);
        });
        const struct Disconnect {
            QMetaObject::Connection connection;
            ~Disconnect() { QObject::disconnect(connection); }
        } disconnect{shown};
        return test::waitUntil(
            [&] {
                poller.pollAndWait();
                for (const auto& device : tray.state().readings().devices)
                    if (device.key == kBuds)
                        for (const auto& part : device.parts)
                            if (part.part == "left" && part.level == level) return true;
                return false;
            },
            20, std::chrono::milliseconds(200));
    }

    // (summary, body) of each Notify the daemon received.
    std::vector<std::pair<std::string, std::string>> notices() {
        // The mock logs each call as time, method name and arguments, from its start on, so the
        // result grows over the test and keeps the order of arrival. In Notify's arguments, index
        // 3 is the summary and index 4 the body.
        auto mock = sdbus::createProxy(*connection, kNotificationsName, kNotificationsPath);
        std::vector<sdbus::Struct<uint64_t, std::string, std::vector<sdbus::Variant>>> calls;
        mock->callMethod("GetCalls").onInterface("org.freedesktop.DBus.Mock").storeResultsTo(calls);
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& call : calls)
            if (call.get<1>() == "Notify")
                out.emplace_back(call.get<2>().at(3).get<std::string>(), call.get<2>().at(4).get<std::string>());
        return out;
    }

    // Declared first so that it is destroyed last, after the connection and the helper that use
    // it.
    test::PrivateBus bus;
    test::TemporaryFolder home{"orrery-monitor"};
    fs::path machineFile;
    nlohmann::ordered_json description;
    std::unique_ptr<test::ChildProcess> helper;
    std::unique_ptr<sdbus::IConnection> connection;
    QTemporaryDir settingsFolder;
    std::int64_t now = 3600;
};

TEST_F(MonitorLowBatteryNotices, AFallingBudGivesTwentyTenAndTwentyAgainAfterCharging) {
    NoLogin login;
    TrayController tray(login, [&] { return std::make_unique<QSettings>(settingsFolder.path() + "/m.ini", QSettings::IniFormat); },
                        [&] { return now; });
    Poller poller(bus.address());
    BusWorker worker(bus.address());
    QObject::connect(&tray, &TrayController::notifyRequested, &worker, &BusWorker::notify);

    // No notification service yet: nothing is shown and nothing fails.
    EXPECT_FALSE(DesktopNotifications(bus.address()).notify("s", "b"));

    ASSERT_TRUE(pollUntilLeft(poller, tray, 25)) << helper->standardError();
    test::ChildProcess daemon("/usr/bin/python3", {"-m", "dbusmock", "--session", "--template", "notification_daemon"},
                              {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
    ASSERT_TRUE(test::waitForBusName(*connection, kNotificationsName)) << daemon.standardError();
    ASSERT_TRUE(test::waitForBusName(*connection, sim::kSimulatorBusName));

    for (int level : {19, 15, 9, 30, 18}) {
        setLeft(level);
        simulator("ReloadMachine");
        // The profiler runs on a device connection (its own timer is 120 s).
        simulator("ConnectDevice");
        ASSERT_TRUE(pollUntilLeft(poller, tray, level)) << level;
    }
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Low battery: 18:3F:70:72:C1:68 (left)", "18:3F:70:72:C1:68 (left) is at 19% (20% or less)."},
        {"Low battery: 18:3F:70:72:C1:68 (left)", "18:3F:70:72:C1:68 (left) is at 9% (10% or less)."},
        {"Low battery: 18:3F:70:72:C1:68 (left)", "18:3F:70:72:C1:68 (left) is at 18% (20% or less)."},
    };
    EXPECT_EQ(notices(), expected);
}

// Sleep and wake from the simulator's control object: asleep, the helper keeps serving its last
// figures and a device event is dropped, so nothing is announced; on wake the fall arrives, once.
TEST_F(MonitorLowBatteryNotices, AsleepNothingChangesAndTheFallIsAnnouncedOnWake) {
    NoLogin login;
    TrayController tray(login, [&] { return std::make_unique<QSettings>(settingsFolder.path() + "/m.ini", QSettings::IniFormat); },
                        [&] { return now; });
    Poller poller(bus.address());
    BusWorker worker(bus.address());
    QObject::connect(&tray, &TrayController::notifyRequested, &worker, &BusWorker::notify);
    test::ChildProcess daemon("/usr/bin/python3", {"-m", "dbusmock", "--session", "--template", "notification_daemon"},
                              {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
    ASSERT_TRUE(test::waitForBusName(*connection, kNotificationsName)) << daemon.standardError();
    ASSERT_TRUE(pollUntilLeft(poller, tray, 25)) << helper->standardError();
    ASSERT_TRUE(test::waitForBusName(*connection, sim::kSimulatorBusName));

    simulator("Sleep");
    setLeft(9);
    simulator("ReloadMachine");
    simulator("ConnectDevice");  // dropped while asleep
    pollUntilLeft(poller, tray, 25);
    EXPECT_TRUE(notices().empty()) << "asleep: the last figures, no notice";

    simulator("Wake");
    ASSERT_TRUE(pollUntilLeft(poller, tray, 9));
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Low battery: 18:3F:70:72:C1:68 (left)", "18:3F:70:72:C1:68 (left) is at 9% (10% or less)."}};
    EXPECT_EQ(notices(), expected) << "a fall past both thresholds is one notice, for the lower";
}

}  // namespace
}  // namespace orrery::monitor
