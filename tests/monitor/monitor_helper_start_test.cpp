// The monitor and the helper's life on a private bus: polls never start the helper, the popup's
// start button does (D-Bus activation) once the helper is installed for it, and a helper that dies
// is started again by the next call while the monitor keeps its figures. The helper's data sources
// are asked only while it reports no sensor.
#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>

#include <signal.h>

#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <mutex>
#include <thread>
#include <cstdlib>
#include <ctime>
#include <fstream>

#include "common/settings.h"
#include "platform/linux/system/dbus_listener.h"
#include "monitor/poller.h"
#include "monitor/popup_window.h"
#include "monitor/start_at_login.h"
#include "monitor/tray_controller.h"
#include "tests/support/helper_stand_in.h"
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
    BusWorker worker(bus.address());
    QString startProblem = "none yet";
    QObject::connect(&poller, &Poller::polled, &tray, [&](const PolledReplies& polled) {
        now += 5;
        tray.apply(polled);
    });
    QObject::connect(&worker, &BusWorker::helperStartFinished, [&](const QString& problem) {
        startProblem = problem;
        poller.helperStartFinished(problem);
    });
    QObject::connect(&tray, &TrayController::startHelperRequested, &worker, &BusWorker::startHelper);
    tray.showDetails();

    poller.pollAndWait();
    EXPECT_EQ(tray.state().state(), HelperState::Absent);
    EXPECT_TRUE(tray.iconGreyed());
    ASSERT_TRUE(tray.popup().offersStart());
    emit tray.popup().startHelperRequested();
    poller.pollAndWait();
    EXPECT_TRUE(startProblem.contains("not installed")) << startProblem.toStdString();

    // Installed for activation: polling still leaves it alone.
    const fs::path helper = fs::path(ORRERY_BUNDLES_DIR) / "sim/OrreryPluginsManager.app/Contents/Library/LoginItems" /
                            (std::string(HelperBundleIdentifier) + ".app") / "Contents/MacOS/OrrerySMCHelper";
    std::ofstream(services / (std::string(HelperBundleIdentifier) + ".service"))
        << "[D-BUS Service]\nName=" << HelperBundleIdentifier << "\nExec=" << helper.string() << "\n";
    auto dbus = sdbus::createProxy(*connection, "org.freedesktop.DBus", "/org/freedesktop/DBus");
    dbus->callMethod("ReloadConfig").onInterface("org.freedesktop.DBus");
    poller.pollAndWait();
    poller.pollAndWait();
    EXPECT_EQ(tray.state().state(), HelperState::Absent) << "a poll does not start the helper";

    emit tray.popup().startHelperRequested();
    poller.pollAndWait();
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
        poller.pollAndWait();
        EXPECT_GT(tray.popup().rowTexts().size(), 30) << "no blank popup";
        EXPECT_EQ(tray.iconText(), "31°");
        const auto pid = helperPid(*connection);
        return tray.state().state() == HelperState::Running && pid != 0 && pid != first;
    }, 20, std::chrono::milliseconds(200)));
    EXPECT_EQ(tray.popup().rowTexts().mid(0, 30), rows.mid(0, 30));
    ::kill(static_cast<pid_t>(helperPid(*connection)), SIGTERM);
}

// getSources is asked once when the sensor reply turns empty, its answer kept with every outcome
// while the reply stays empty, and asked again only after sensors came and went.
TEST(MonitorPollerSources, AskedOnlyWhileTheSensorReplyIsEmpty) {
    test::PrivateBus bus;
    std::atomic<bool> sensors{false};
    std::atomic<int> asked{0};
    const platform::ReplyDictionary sensorReply{{"TC0P", {{"title", "CPU Proximity"}, {"type", "temperature"}, {"value", 40.0}}}};
    const platform::ReplyDictionary sources{{"smc", {{"found", false}, {"detail", "looked for applesmc"}, {"fix", "load applesmc"}}}};
    test::HelperStandIn helper(
        bus.address(),
        {{"getModelDatawithReply", "a{sa{sv}}",
          [&](sdbus::MethodCall call) { test::HelperStandIn::answer(call, sensors ? sensorReply : platform::ReplyDictionary{}); }},
         {"getBTDataWithReply", "a{sa{sv}}", [&](sdbus::MethodCall call) { test::HelperStandIn::answer(call, {}); }},
         {platform::kGetSourcesMethod, "a{sa{sv}}",
          [&](sdbus::MethodCall call) {
              ++asked;
              test::HelperStandIn::answer(call, sources);
          },
          platform::kDiagnosticsInterface}});
    Poller poller(bus.address());
    int outcomes = 0;
    std::optional<platform::ReplyDictionary> shown;
    MonitorState state;
    QObject::connect(&poller, &Poller::polled, [&](const PolledReplies& polled) {
        ++outcomes;
        shown = polled.sources;
        state.apply(polled, 3600 + 5 * outcomes);
    });
    const auto poll = [&] {
        poller.pollAndWait();
        return shown;
    };
    for (int i = 0; i < 3; ++i) {
        const auto outcome = poll();
        ASSERT_TRUE(outcome.has_value()) << i;
        EXPECT_EQ(*outcome, sources);
    }
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(outcomes, 3) << "the poll that found no sensor is not shown before its sources";
    EXPECT_TRUE(state.noSensors());
    sensors = true;
    EXPECT_FALSE(poll().has_value());
    EXPECT_FALSE(poll().has_value());
    EXPECT_EQ(asked, 1) << "not asked while there are sensors";
    EXPECT_EQ(state.readings().temperatures.size(), 1u);
    // The sensors go: the poll that finds them gone is not shown, the one made again with the
    // sources is, and it must still say the sensors went.
    sensors = false;
    EXPECT_EQ(poll(), sources);
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(state.noSensors()) << state.readings().temperatures.size() << " rows left from before";
    EXPECT_EQ(state.sensorSources(), sources);
}

// The helper's start finishes while a poll sent before it (without letting the bus start the
// helper) is still out: that poll is made again as soon as it ends, not a poll interval later, and
// only the poll made again is shown.
TEST(MonitorPollerLoop, AStartFinishedDuringAPollIsPolledAgainAtOnce) {
    test::PrivateBus bus;
    std::atomic<int> modelCalls{0};
    std::atomic<bool> release{false};
    const platform::ReplyDictionary sensorReply{{"TC0P", {{"title", "CPU Proximity"}, {"type", "temperature"}, {"value", 40.0}}}};
    test::HelperStandIn helper(
        bus.address(),
        {{"getModelDatawithReply", "a{sa{sv}}",
          [&](sdbus::MethodCall call) {
              // The first call is held until the test has said the start finished.
              if (++modelCalls == 1)
                  while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
              test::HelperStandIn::answer(call, sensorReply);
          }},
         {"getBTDataWithReply", "a{sa{sv}}", [&](sdbus::MethodCall call) { test::HelperStandIn::answer(call, {}); }}});
    Poller poller(bus.address(), 60'000);
    int shown = 0;
    MonitorState state;
    QObject::connect(&poller, &Poller::polled, [&](const PolledReplies& polled) {
        ++shown;
        state.apply(polled, 3600);
    });
    poller.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return modelCalls == 1; }, 10'000));
    poller.helperStartFinished({});
    release = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown == 1; }, 10'000));
    EXPECT_EQ(modelCalls, 2) << "polled again once the held poll ended";
    EXPECT_EQ(state.readings().temperatures.size(), 1u) << "the poll not shown still counts as read";
    QTest::qWait(100);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(modelCalls, 2);
}

// The poller on the GUI thread's loop, as the program runs it, against a helper that takes every
// call and answers none: both calls end at one time-out, and the thread's own timer goes on firing
// all the while.
TEST(MonitorPollerLoop, AHelperThatNeverAnswersNeverHoldsUpTheGuiThread) {
    test::PrivateBus bus;
    auto connection = sdbus::createSessionBusConnectionWithAddress(bus.address());
    connection->requestName(std::string(HelperBundleIdentifier));
    std::mutex mutex;
    std::vector<sdbus::MethodCall> held;
    auto object = sdbus::createObject(*connection, platform::kServiceObjectPath);
    for (const char* method : {"getModelDatawithReply", "getBTDataWithReply"})
        object->registerMethod(platform::kServiceInterface, method, "", "a{sa{sv}}", [&](sdbus::MethodCall call) {
            const std::lock_guard lock(mutex);
            held.push_back(std::move(call));
        });
    object->finishRegistration();
    connection->enterEventLoopAsync();

    NoLogin login;
    QTemporaryDir settings;
    std::int64_t now = 3600;
    TrayController tray(login, [&] { return std::make_unique<QSettings>(settings.path() + "/m.ini", QSettings::IniFormat); },
                        [&] { return now; });
    Poller poller(bus.address(), 500);
    QObject::connect(&poller, &Poller::polled, &tray, qOverload<const PolledReplies&>(&TrayController::apply));
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    tick.start(20);
    QElapsedTimer clock;
    clock.start();
    poller.start();

    // Both calls of the first poll are sent together and wait out one 3 s time-out together.
    ASSERT_TRUE(QTest::qWaitFor([&] { return tray.state().state() != HelperState::Waiting; }, 15'000));
    const auto elapsed = clock.elapsed();
    EXPECT_GE(elapsed, kPollCallTimeout.count() - 200);
    EXPECT_LT(elapsed, 2 * kPollCallTimeout.count()) << "one time-out for both calls, not one each";
    EXPECT_EQ(tray.state().state(), HelperState::Failing);
    EXPECT_TRUE(tray.state().problem().starts_with("cannot reach the helper")) << tray.state().problem();
    EXPECT_GT(ticks, elapsed / 20 / 2) << "the GUI thread's timer fired " << ticks << " times in " << elapsed << " ms";

    connection->leaveEventLoop();
    const std::lock_guard lock(mutex);
    held.clear();
}

// Between polls the connection's descriptor stays watched (a notifier switched on and off at every
// poll wakes the loop twice more). What the bus sends meanwhile must then be read: left unread, the
// readable descriptor would run the GUI thread's loop round and round until the next poll.
TEST(MonitorPollerLoop, WhatArrivesBetweenPollsIsReadNotSpunOn) {
    test::PrivateBus bus;
    auto connection = sdbus::createSessionBusConnectionWithAddress(bus.address());
    connection->requestName(std::string(HelperBundleIdentifier));
    auto object = sdbus::createObject(*connection, platform::kServiceObjectPath);
    const platform::ReplyDictionary fans{{"F0Ac", {{"title", "Left"}, {"value", 1200.0}}}};
    object->registerMethod(platform::kServiceInterface, "getModelDatawithReply", "", "a{sa{sv}}",
                           [&](sdbus::MethodCall call) { test::HelperStandIn::answer(call, fans); });
    // After the poll's last reply, on this connection's own thread: signals sent to the monitor's
    // connection alone, which nothing there listens to. The poll ends at the reply before them.
    object->registerMethod(platform::kServiceInterface, "getBTDataWithReply", "", "a{sa{sv}}", [&](sdbus::MethodCall call) {
        test::HelperStandIn::answer(call, {});
        for (int i = 0; i < 3; ++i) {
            auto signal = object->createSignal(platform::kServiceInterface, "Unasked");
            signal.setDestination(call.getSender());
            signal << std::string(64 * 1024, 'x');
            signal.send();
        }
    });
    object->finishRegistration();
    connection->enterEventLoopAsync();

    Poller poller(bus.address(), 60'000);
    int polls = 0;
    QObject::connect(&poller, &Poller::polled, [&](const PolledReplies&) { ++polls; });
    poller.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return polls == 1; }, 10'000));

    const auto cpu = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return t.tv_sec * 1000 + t.tv_nsec / 1'000'000;
    };
    QTest::qWait(200);
    const auto before = cpu();
    QElapsedTimer clock;
    clock.start();
    QTest::qWait(1000);
    EXPECT_LT(cpu() - before, clock.elapsed() / 3) << "the GUI thread spun on a readable descriptor";
    EXPECT_EQ(polls, 1);

    connection->leaveEventLoop();
}

}  // namespace
}  // namespace orrery::monitor
