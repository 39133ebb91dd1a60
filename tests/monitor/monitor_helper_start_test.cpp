// The monitor and the helper's life on a private bus: polls never start the helper, the popup's
// start button does (D-Bus activation) once the helper is installed for it, and a helper that dies
// is started again by the next call while the monitor keeps its figures.
#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>

#include <signal.h>

#include <QSettings>
#include <QTemporaryDir>
#include <cstdlib>
#include <fstream>

#include "common/settings.h"
#include "monitor/poller.h"
#include "monitor/popup_window.h"
#include "monitor/start_at_login.h"
#include "monitor/tray_controller.h"
#include "tests/support/private_bus.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/wait.h"

namespace orrery::monitor {
namespace {

namespace fs = std::filesystem;

class NoLogin final : public StartAtLogin {
public:
    bool enabled() const override { return false; }
    std::string setEnabled(bool) override { return "not here"; }
};

// 0 while nobody owns the helper's name.
std::uint32_t helperPid(sdbus::IConnection& connection) {
    auto bus = sdbus::createProxy(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus");
    std::uint32_t pid = 0;
    try {
        bus->callMethod("GetConnectionUnixProcessID").onInterface("org.freedesktop.DBus")
            .withArguments(std::string(HelperBundleIdentifier)).storeResultsTo(pid);
    } catch (const sdbus::Error&) {
        return 0;
    }
    return pid;
}

TEST(MonitorHelperStart, PollsNeverStartTheHelperThePopupDoesAndADeadHelperIsStartedAgain) {
    // The bus reads its activation files from $XDG_DATA_HOME/dbus-1/services and passes this
    // environment to the helper it starts.
    test::TemporaryFolder home("orrery-monitor-start");
    const fs::path services = home.path() / "data/dbus-1/services";
    fs::create_directories(services);
    ::setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("ORRERY_SIM_MACHINE", (fs::path(ORRERY_SOURCE_DIR) / "fixtures/machines/Mac14,6.json").c_str(), 1);
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent", 1);
    test::PrivateBus bus;
    auto connection = sdbus::createSessionBusConnectionWithAddress(bus.address());

    NoLogin login;
    QTemporaryDir settings;
    std::int64_t now = 3600;
    TrayController tray(login, [&] { return std::make_unique<QSettings>(settings.path() + "/m.ini", QSettings::IniFormat); },
                        [&] { return now; });
    Poller poller(bus.address());
    QString startProblem = "none yet";
    QObject::connect(&poller, &Poller::polled, &tray, [&](const PollOutcome& outcome) {
        now += 5;
        tray.apply(outcome);
    });
    QObject::connect(&poller, &Poller::helperStartFinished, [&](const QString& problem) { startProblem = problem; });
    QObject::connect(&tray, &TrayController::startHelperRequested, &poller, &Poller::startHelper);
    tray.showDetails();

    poller.pollNow();
    EXPECT_EQ(tray.state().state(), HelperState::Absent);
    EXPECT_TRUE(tray.iconGreyed());
    ASSERT_TRUE(tray.popup().offersStart());
    emit tray.popup().startHelperRequested();
    EXPECT_TRUE(startProblem.contains("not installed")) << startProblem.toStdString();

    // Installed for activation: polling still leaves it alone.
    const fs::path helper = fs::path(ORRERY_BUNDLES_DIR) / "sim/OrreryPluginsManager.app/Contents/Library/LoginItems" /
                            (std::string(HelperBundleIdentifier) + ".app") / "Contents/MacOS/OrrerySMCHelper";
    std::ofstream(services / (std::string(HelperBundleIdentifier) + ".service"))
        << "[D-BUS Service]\nName=" << HelperBundleIdentifier << "\nExec=" << helper.string() << "\n";
    auto dbus = sdbus::createProxy(*connection, "org.freedesktop.DBus", "/org/freedesktop/DBus");
    dbus->callMethod("ReloadConfig").onInterface("org.freedesktop.DBus");
    poller.pollNow();
    poller.pollNow();
    EXPECT_EQ(tray.state().state(), HelperState::Absent) << "a poll does not start the helper";

    emit tray.popup().startHelperRequested();
    EXPECT_EQ(startProblem, "");
    EXPECT_EQ(tray.state().state(), HelperState::Running);
    EXPECT_FALSE(tray.iconGreyed());
    EXPECT_EQ(tray.iconText(), "31°");
    const QStringList rows = tray.popup().rowTexts();
    ASSERT_GT(rows.size(), 30);

    // The helper dies: the next call starts it again; the figures never leave the popup.
    const auto first = helperPid(*connection);
    ASSERT_NE(first, 0u);
    ASSERT_EQ(::kill(static_cast<pid_t>(first), SIGKILL), 0);
    ASSERT_TRUE(test::waitUntil([&] {
        poller.pollNow();
        EXPECT_GT(tray.popup().rowTexts().size(), 30) << "no blank popup";
        EXPECT_EQ(tray.iconText(), "31°");
        const auto pid = helperPid(*connection);
        return tray.state().state() == HelperState::Running && pid != 0 && pid != first;
    }, 20, std::chrono::milliseconds(200)));
    EXPECT_EQ(tray.popup().rowTexts().mid(0, 30), rows.mid(0, 30));
    ::kill(static_cast<pid_t>(helperPid(*connection)), SIGTERM);
}

}  // namespace
}  // namespace orrery::monitor
