// The Linux helper's events (logind's sleep and wake, BlueZ's connections and pairings, on one
// system-bus connection) and the BlueZ profiler, against python3-dbusmock's bluez5 and logind
// templates on a private bus that this test starts and names as the system bus
// (DBUS_SYSTEM_BUS_ADDRESS).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <sdbus-c++/sdbus-c++.h>

#include "common/settings.h"
#include "helper/bluetooth/battery_provider.h"
#include "helper/bluetooth/profiler_report.h"
#include "platform/bluetooth_profiler.h"
#include "platform/linux/system_bus_events.h"
#include "platform/process_runner.h"
#include "platform/fakes/virtual_run_loop.h"
#include "tests/support/bus_name.h"
#include "tests/support/pump.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/wait.h"

// Exercises real D-Bus traffic end to end. A fixture starts a bus daemon and mock services as
// child processes, and the code under test connects to them through the DBUS_SYSTEM_BUS_ADDRESS
// variable. The events work on a thread of their own but hand their observers to a virtual loop
// that the test turns by hand, so a wait for an observer has to pump the loop, while a wait for
// the thread's own state only polls. Mocks are driven by method calls on the fixture's separate
// connection. The battery tests add a device report and read back what is exported on the bus, and
// the last tests run the profiler as a process and parse its output.
extern char** environ;

namespace orrery::platform {
namespace {

namespace fs = std::filesystem;

// The events connect on their own thread, started on the loop's first turn: whether they have,
// with their matches in force.
bool startedAndConnected(fakes::VirtualRunLoop& loop, const SystemBusEvents& events) {
    // Pumping rather than plain waiting is needed here: without a turn of the loop the thread
    // would never start and the ten seconds would run out.
    return test::pumpUntil(loop, [&] { return events.connectedToBus(); }, 10.0);
}

// A child process of the test, stopped and reaped on destruction.
class Child {
public:
    // With `stdoutPipe`, the child's standard output can be read through output().
    Child(std::vector<std::string> argv, bool stdoutPipe) {
        // The file actions run in the child between fork and exec, so they redirect its output
        // without touching the test's own.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        int fds[2] = {-1, -1};
        if (stdoutPipe) {
            // Both pipe ends close on exec, so the child does not keep them. The copy that adddup2
            // puts on standard output lacks that flag and survives.
            EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
            posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        } else {
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        }
        // The pointers refer into argv, which was taken by value, so the strings are writable and
        // live until the spawn is done. The list has to end with a null pointer.
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        // The child gets the environment as it is at this moment. A mock started after startDaemon
        // therefore inherits the address of the test's bus. EXPECT is used because ASSERT returns
        // from the function, which a constructor does not allow.
        EXPECT_EQ(posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ), 0) << argv[0];
        posix_spawn_file_actions_destroy(&actions);
        // The parent gives up its copy of the write end. While it held one, reading would never
        // reach end of file, and readLine would block forever on a child that died without
        // printing.
        if (stdoutPipe) {
            ::close(fds[1]);
            output_ = fdopen(fds[0], "r");
        }
    }
    // Waiting for the process makes destruction synchronous: when it returns, the daemon or mock
    // is gone and leaves no zombie. The check on pid_ matters because kill with -1 addresses every
    // process that this one may signal.
    ~Child() {
        if (output_) fclose(output_);
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    // Blocks until the child has written a line or closed its output. The result is empty without
    // a pipe, at end of file and for an empty line; a line longer than 4095 characters comes back
    // in pieces.
    std::string readLine() {
        char line[4096];
        if (!output_ || !fgets(line, sizeof line, output_)) return {};
        std::string s = line;
        if (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    }

private:
    pid_t pid_ = -1;
    FILE* output_ = nullptr;
};

// Gives each test a bus of its own. The connection in bus_ belongs to the test, for driving the
// mocks and looking at the bus; the events under test open another one. Whoever ends the daemon
// has to end its clients first, and a new daemon starts without mocks.
class SystemBusTest : public testing::Test {
protected:
    // With a tmpdir address the daemon picks the socket's name itself, so tests do not collide. A
    // test that restarts the bus at the same place needs a fixed path instead.
    void SetUp() override { startDaemon("unix:tmpdir=/tmp"); }
    // Starts the bus daemon listening at `address` and names it as the system bus.
    void startDaemon(const std::string& address) {
        // Staying in the foreground keeps the daemon the direct child, so Child signals and reaps
        // the right process. The session configuration lets clients own names such as org.bluez,
        // which the real system bus reserves.
        daemon_ = std::make_unique<Child>(std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                                                   "--print-address=1", "--address=" + address},
                                          true);
        // This read is also the wait for the daemon: it blocks until the address is printed, and
        // the daemon is listening by then.
        address_ = daemon_->readLine();
        ASSERT_FALSE(address_.empty());
        // Has to come before the connection is opened, since the system bus address is looked up
        // in the environment at that point. The mocks started later read it too.
        setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
        bus_ = sdbus::createSystemBusConnection();
    }
    // Ends the bus daemon and what was started on it, as a restart of the system bus does.
    void stopDaemon() {
        // Clients go before the daemon they are connected to. Unlike TearDown, this leaves the
        // variable naming the ended bus, and the mocks have to be started again after the next
        // startDaemon.
        mocks_.clear();
        bus_.reset();
        daemon_.reset();
    }
    void TearDown() override {
        mocks_.clear();
        bus_.reset();
        daemon_.reset();
        // The environment belongs to the whole process, so the address of an ended bus would
        // otherwise carry over to the next test. This also undoes values that a test set by hand.
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }

    // Starts a dbusmock template on the bus and waits until it owns its name.
    void startMock(const std::string& templateName, const std::string& busName) {
        // The --system option makes the mock use the system bus, which the inherited variable
        // turns into the test's own. Keeping the child in mocks_ lets it run until stopDaemon or
        // TearDown.
        mocks_.push_back(std::make_unique<Child>(
            std::vector<std::string>{"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", templateName}, false));
        // The process exists long before Python has loaded the template, and a call made before
        // the name is owned would find no service.
        ASSERT_TRUE(test::waitForBusName(*bus_, busName)) << templateName;
    }

    std::unique_ptr<sdbus::IProxy> proxy(const std::string& name, const std::string& path) {
        // The proxy borrows the connection in bus_ and does not own it, so it can make calls only
        // as long as that connection lives.
        return sdbus::createProxy(*bus_, name, path);
    }

    // BlueZ with one adapter; returns the mock's proxy.
    std::unique_ptr<sdbus::IProxy> bluezWithAdapter() {
        startMock("bluez5", "org.bluez");
        auto bluez = proxy("org.bluez", "/");
        bluez->callMethod("AddAdapter").onInterface("org.bluez.Mock").withArguments("hci0", "orrery-test");
        return bluez;
    }
    std::string addDevice(sdbus::IProxy& bluez, const std::string& address, const std::string& alias) {
        std::string path;
        // The mock chooses the object path and returns it. The new device is known but not
        // connected until ConnectDevice is called.
        bluez.callMethod("AddDevice").onInterface("org.bluez.Mock").withArguments("hci0", address, alias).storeResultsTo(path);
        return path;
    }

    std::unique_ptr<Child> daemon_;
    std::string address_;
    std::unique_ptr<sdbus::IConnection> bus_;
    std::vector<std::unique_ptr<Child>> mocks_;
};

TEST_F(SystemBusTest, BluezConnectionAndPairingEventsReachTheLoopThread) {
    auto bluez = bluezWithAdapter();
    const std::string device = addDevice(*bluez, "AA:BB:CC:DD:EE:01", "Mouse");

    fakes::VirtualRunLoop loop;
    SystemBusEvents events(loop);
    ASSERT_TRUE(startedAndConnected(loop, events));
    // Plain ints suffice although the events have a thread of their own, because the observers run
    // on the thread that turns the loop, which is this one. The recorded thread ids are checked
    // for that at the end.
    int connected = 0, paired = 0;
    std::vector<std::thread::id> threads;
    events.addDeviceConnectedObserver([&] {
        ++connected;
        threads.push_back(std::this_thread::get_id());
    });
    events.addDevicePairedObserver([&] {
        ++paired;
        threads.push_back(std::this_thread::get_id());
    });

    // A peer that is not BlueZ claims a connection: ignored. It is sent before BlueZ's own signal,
    // so by the time BlueZ's arrives, this one would have too.
    auto impostor = sdbus::createObject(*bus_, device);
    // Path, interface, member and arguments are those of a genuine connection signal; only the
    // sender differs. So the test fails if signals are told apart by anything less than who sent
    // them.
    impostor->emitSignal("PropertiesChanged")
        .onInterface("org.freedesktop.DBus.Properties")
        .withArguments(std::string("org.bluez.Device1"), std::map<std::string, sdbus::Variant>{{"Connected", sdbus::Variant(true)}},
                       std::vector<std::string>{});

    bluez->callMethod("ConnectDevice").onInterface("org.bluez.Mock").withArguments("hci0", "AA:BB:CC:DD:EE:01");
    ASSERT_TRUE(test::pumpUntil(loop, [&] { return connected >= 1; }, 20.0));
    EXPECT_EQ(connected, 1);
    EXPECT_EQ(paired, 0);

    // A disconnection is no event; pairing is.
    bluez->callMethod("DisconnectDevice").onInterface("org.bluez.Mock").withArguments("hci0", "AA:BB:CC:DD:EE:01");
    bluez->callMethod("PairDevice").onInterface("org.bluez.Mock").withArguments("hci0", "AA:BB:CC:DD:EE:01", 0x240404);
    ASSERT_TRUE(test::pumpUntil(loop, [&] { return paired >= 1; }, 20.0));
    EXPECT_EQ(paired, 1);
    // Counts anything that slipped through earlier. Pairing came after the impostor's signal and
    // after the disconnection, so if either had been taken for a connection, this would be at
    // least 2.
    EXPECT_EQ(connected, 1);

    bluez->callMethod("ConnectDevice").onInterface("org.bluez.Mock").withArguments("hci0", "AA:BB:CC:DD:EE:01");
    // The same device connecting again is a new event, so the count goes from 1 to 2.
    ASSERT_TRUE(test::pumpUntil(loop, [&] { return connected >= 2; }, 20.0));
    for (auto id : threads) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST_F(SystemBusTest, LogindPrepareForSleepIsWillSleepThenDidWake) {
    startMock("logind", "org.freedesktop.login1");
    fakes::VirtualRunLoop loop;
    SystemBusEvents events(loop);
    ASSERT_TRUE(startedAndConnected(loop, events));
    std::vector<std::string> seen;
    events.addWillSleepObserver([&] { seen.push_back("sleep"); });
    events.addDidWakeObserver([&] { seen.push_back("wake"); });

    auto login1 = proxy("org.freedesktop.login1", "/org/freedesktop/login1");
    // The signal's boolean is true just before the machine sleeps and false once it has woken, so
    // one signal gives two different events.
    for (bool sleeping : {true, false}) {
        // The mock's EmitSignal takes the interface, the member, the signature and the values; "b"
        // stands for one boolean. The mock sends the signal itself, so it comes from the owner of
        // logind's name.
        login1->callMethod("EmitSignal")
            .onInterface("org.freedesktop.DBus.Mock")
            .withArguments(std::string("org.freedesktop.login1.Manager"), std::string("PrepareForSleep"), std::string("b"),
                           std::vector<sdbus::Variant>{sdbus::Variant(sleeping)});
    }
    ASSERT_TRUE(test::pumpUntil(loop, [&] { return seen.size() >= 2; }, 20.0));
    EXPECT_EQ(seen, (std::vector<std::string>{"sleep", "wake"}));
}

// The number of threads of this process.
std::size_t threadCount() {
    // The kernel keeps one folder per thread in /proc/self/task, and the iterator leaves out the
    // dot entries, so the number of entries is the number of threads.
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& task : fs::directory_iterator("/proc/self/task")) ++n;
    return n;
}

TEST_F(SystemBusTest, SleepWakeAndBluetoothArriveInOrderThroughOneThread) {
    startMock("logind", "org.freedesktop.login1");
    auto bluez = bluezWithAdapter();
    addDevice(*bluez, "AA:BB:CC:DD:EE:02", "Keyboard");
    fakes::VirtualRunLoop loop;
    // ThreadSanitizer's runtime starts a thread of its own with the process's first one.
    std::thread([] {}).join();
    // Counted after the fixture's connection and the loop exist, so the difference later is down
    // to the events alone. The fixture's connection adds no thread, as no event loop is started on
    // it.
    const std::size_t before = threadCount();
    SystemBusEvents events(loop);
    ASSERT_TRUE(startedAndConnected(loop, events));
    EXPECT_EQ(threadCount(), before + 1) << "one thread serves logind and BlueZ";
    std::vector<std::string> seen;
    events.addWillSleepObserver([&] { seen.push_back("sleep"); });
    events.addDidWakeObserver([&] { seen.push_back("wake"); });
    events.addDeviceConnectedObserver([&] { seen.push_back("connected"); });
    // Nothing is paired in this test. The observer is there so that a connection wrongly reported
    // as a pairing would show up in the list.
    events.addDevicePairedObserver([&] { seen.push_back("paired"); });

    auto prepareForSleep = [this](bool sleeping) {
        proxy("org.freedesktop.login1", "/org/freedesktop/login1")
            ->callMethod("EmitSignal")
            .onInterface("org.freedesktop.DBus.Mock")
            .withArguments(std::string("org.freedesktop.login1.Manager"), std::string("PrepareForSleep"), std::string("b"),
                           std::vector<sdbus::Variant>{sdbus::Variant(sleeping)});
    };
    // Each call returns once its signal is on the bus, and one connection receives them in order.
    prepareForSleep(true);
    prepareForSleep(false);
    bluez->callMethod("ConnectDevice").onInterface("org.bluez.Mock").withArguments("hci0", "AA:BB:CC:DD:EE:02");
    prepareForSleep(true);
    ASSERT_TRUE(test::pumpUntil(loop, [&] { return seen.size() >= 4; }, 20.0));
    // Comparing the whole list checks order and count together: the Bluetooth event has to stand
    // between the logind signals, just as it was sent.
    EXPECT_EQ(seen, (std::vector<std::string>{"sleep", "wake", "connected", "sleep"}));
}

TEST_F(SystemBusTest, EventsResumeAfterTheSystemBusRestarts) {
    test::TemporaryFolder folder("orrery-system-bus");
    const std::string address = "unix:path=" + (folder.path() / "bus").string();
    // Replaces the daemon from SetUp, whose address was chosen at random, with one at a fixed
    // path, so that the second daemon can come up where the events look for it.
    stopDaemon();
    startDaemon(address);
    startMock("logind", "org.freedesktop.login1");
    fakes::VirtualRunLoop loop;
    SystemBusEvents events(loop);
    ASSERT_TRUE(startedAndConnected(loop, events));
    int wakes = 0;
    events.addDidWakeObserver([&] { ++wakes; });
    // Makes a new proxy on each call, because the restart replaces bus_ and a proxy kept from
    // before would refer to the old connection.
    auto wake = [this] {
        proxy("org.freedesktop.login1", "/org/freedesktop/login1")
            ->callMethod("EmitSignal")
            .onInterface("org.freedesktop.DBus.Mock")
            .withArguments(std::string("org.freedesktop.login1.Manager"), std::string("PrepareForSleep"), std::string("b"),
                           std::vector<sdbus::Variant>{sdbus::Variant(false)});
    };
    wake();
    ASSERT_TRUE(test::pumpUntil(loop, [&] { return wakes == 1; }, 20.0));

    stopDaemon();
    // This wait is needed before the new daemon starts. Without it the later wait for a connection
    // could be met by the old state, before the thread had noticed the loss. No pumping is needed,
    // since the thread updates the state itself.
    ASSERT_TRUE(test::waitUntil([&] { return !events.connectedToBus(); }, 10.0));
    startDaemon(address);
    startMock("logind", "org.freedesktop.login1");
    // The thread connects again and adds its matches before it counts as connected.
    ASSERT_TRUE(test::waitUntil([&] { return events.connectedToBus(); }, 10.0));
    wake();
    // Reaching 2 shows that the matches exist on the new connection as well. A connection without
    // them would leave the count at 1.
    ASSERT_TRUE(test::pumpUntil(loop, [&] { return wakes == 2; }, 20.0));
}

// A bus that appears while the events have none is used at once: the thread sleeps on the socket's
// folder rather than trying again on a timer. The bus comes a few seconds after the start, when a
// thread trying at doubling intervals has just tried and waits seconds for its next try; the bound
// on the wait below only ends a broken run.
TEST_F(SystemBusTest, ABusThatAppearsLaterIsConnectedToAtOnce) {
    test::TemporaryFolder folder("orrery-system-bus");
    // Two levels of missing folders lie above the socket, so the thread cannot simply watch the
    // socket's own folder at first.
    const fs::path socket = folder.path() / "run" / "dbus" / "system_bus_socket";
    stopDaemon();
    setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + socket.string()).c_str(), 1);
    fakes::VirtualRunLoop loop;
    SystemBusEvents events(loop);
    loop.runPending();  // the thread starts
    EXPECT_FALSE(events.connectedToBus());
    // As an example, tries after 1, 2 and 4 seconds fall at 1, 3 and 7 seconds. A bus that comes
    // at about 3.5 would then be found some 3.5 seconds later, well over the 2 seconds allowed
    // below.
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    EXPECT_FALSE(events.connectedToBus());
    // The socket's folders do not exist yet either: they are watched for on the way down.
    fs::create_directories(socket.parent_path());
    startDaemon("unix:path=" + socket.string());
    // The clock starts when startDaemon returns, after the daemon is listening and the fixture has
    // connected. The events may have connected by then too, which gives a time close to zero.
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(test::waitUntil([&] { return events.connectedToBus(); }, 10.0));
    const auto waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_LT(waited, 2.0) << "connected " << waited << " s after the bus appeared";
    std::printf("connected %.3f s after the bus appeared\n", waited);

    // And again after a restart, with the events still subscribed.
    startMock("logind", "org.freedesktop.login1");
    int wakes = 0;
    events.addDidWakeObserver([&] { ++wakes; });
    stopDaemon();
    ASSERT_TRUE(test::waitUntil([&] { return !events.connectedToBus(); }, 10.0));
    // Leaves a stretch without any bus, so the thread has to find its way back from waiting and
    // not just from a retry right after the loss.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    startDaemon("unix:path=" + socket.string());
    startMock("logind", "org.freedesktop.login1");
    ASSERT_TRUE(test::waitUntil([&] { return events.connectedToBus(); }, 10.0));
    proxy("org.freedesktop.login1", "/org/freedesktop/login1")
        ->callMethod("EmitSignal")
        .onInterface("org.freedesktop.DBus.Mock")
        .withArguments(std::string("org.freedesktop.login1.Manager"), std::string("PrepareForSleep"), std::string("b"),
                       std::vector<sdbus::Variant>{sdbus::Variant(false)});
    // No wake was sent before the restart, so the single one counted here came over the new
    // connection.
    ASSERT_TRUE(test::pumpUntil(loop, [&] { return wakes == 1; }, 20.0));
}

TEST(SystemBusAddress, TheSocketFileOfAnAddress) {
    // The first unix entry decides. A tcp entry before it is passed over, but an abstract socket
    // has no file and ends the search even when a path follows. Keys may come in either order, %20
    // becomes a space, and a cut-off escape or an empty path gives no result.
    const std::vector<std::pair<std::string, std::optional<fs::path>>> cases = {
        {"unix:path=/run/dbus/system_bus_socket", fs::path("/run/dbus/system_bus_socket")},
        {"unix:path=/tmp/a%20b,guid=0123", fs::path("/tmp/a b")},
        {"unix:guid=01,path=/x/y", fs::path("/x/y")},
        {"tcp:host=localhost,port=1;unix:path=/x/y", fs::path("/x/y")},
        {"unix:abstract=/tmp/dbus-1", std::nullopt},
        {"unix:abstract=/a;unix:path=/b", std::nullopt},
        {"unix:path=/bad%2", std::nullopt},
        {"unix:path=", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [address, socket] : cases) EXPECT_EQ(busSocketPath(address), socket) << address;
}

TEST_F(SystemBusTest, NoSystemBusMeansNoEventsAndIsSaid) {
    // The fixture's daemon keeps running, but the events never hear of it, because the variable is
    // changed before they are made.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/orrery-no-bus", 1);
    fakes::VirtualRunLoop loop;
    SystemBusEvents events(loop);
    std::vector<SourceFact> facts;
    events.addBluezObserver([&](const SourceFact& fact) { facts.push_back(fact); });
    events.addDeviceConnectedObserver([] {});
    events.addDidWakeObserver([] {});
    // The thread's first attempt finds no bus and says so, once, on the loop.
    ASSERT_TRUE(test::pumpUntil(loop, [&] { return !facts.empty(); }, 10.0));
    EXPECT_FALSE(events.connectedToBus());
    // The full list is compared, so a second report of the same state would fail the test as well
    // as a wrong text.
    EXPECT_EQ(facts, (std::vector<SourceFact>{
                         {false, "no system bus", "the system bus is not running: Bluetooth levels and sleep and wake need it"}}));
    // An observer added later is told what is known.
    std::vector<SourceFact> later;
    // The loop is not turned between this line and the check, so the new observer has to be told
    // from within this call.
    events.addBluezObserver([&](const SourceFact& fact) { later.push_back(fact); });
    EXPECT_EQ(later, facts);
}

// Neither building the events nor the loop's turn that starts them waits for the system bus: on a
// bus daemon that takes the connection and never answers, both have returned while the connection
// is still being made (on the thread, which sends its authentication and waits). Were it made in
// either, it would return only once sd-bus gave up and closed the connection. Nothing is tried
// before that turn.
TEST(SystemBusStart, NothingWaitsForTheBus) {
    test::TemporaryFolder folder("orrery-system-bus");
    const fs::path socketPath = folder.path() / "silent_bus";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The structure starts out zeroed and one byte less than its size is copied, so the path stays
    // null-terminated.
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // The kernel completes connections into this queue without an accept, so the client's connect
    // succeeds although nobody answers. That is what makes the bus silent and not absent.
    ASSERT_EQ(::listen(listener, 4), 0);
    setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + socketPath.string()).c_str(), 1);
    {
        // The inner scope destroys the events before the loop they post to, and both before the
        // variable is unset and the folder removed.
        fakes::VirtualRunLoop loop;
        SystemBusEvents events(loop);
        pollfd attempt{listener, POLLIN, 0};
        // A pending connection would make the listener readable, so zero after 100 ms means that
        // none was tried.
        EXPECT_EQ(::poll(&attempt, 1, 100), 0) << "a connection was tried before the loop turned";
        loop.runPending();
        const int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(peer, 0);
        // What the client sent; then the connection must still be open, waiting for the answer.
        std::string received;
        // The receive does not block. Nothing to read yet gives a negative result and the wait
        // goes on, while zero means that the client has closed, which ends the wait early so that
        // the next check can report it.
        ASSERT_TRUE(test::waitUntil([&] {
            char buffer[256];
            const ssize_t n = ::recv(peer, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) received.append(buffer, static_cast<std::size_t>(n));
            return received.find("AUTH EXTERNAL") != std::string::npos || n == 0;
        }));
        ASSERT_NE(received.find("AUTH EXTERNAL"), std::string::npos) << received;
        pollfd hangUp{peer, POLLRDHUP, 0};
        EXPECT_EQ(::poll(&hangUp, 1, 0), 0) << "the connection was given up before the constructor returned";
        EXPECT_FALSE(events.connectedToBus());
        // The bus goes: the attempt fails at once and the thread can be stopped.
        ::close(peer);
        ::close(listener);
        // Closing a Unix socket leaves its file behind, so it is removed separately.
        fs::remove(socketPath);
    }
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

// ---- The battery provider -----------------------------------------------------------------------

// Signals of the provider's object manager, received on a connection of their own.
class ProviderSignals {
public:
    ProviderSignals(const std::string& provider) : connection_(sdbus::createSystemBusConnection()) {
        // The match names the provider's unique bus name, so object manager signals from BlueZ's
        // mock stay out of the list.
        slot_ = connection_->addMatch("type='signal',sender='" + provider + "',interface='org.freedesktop.DBus.ObjectManager'",
                                      [this](sdbus::Message& message) {
                                          // InterfacesAdded and InterfacesRemoved both begin with
                                          // the object's path, so one handler serves both; the
                                          // rest of the message is left unread.
                                          sdbus::ObjectPath path;
                                          message >> path;
                                          std::lock_guard lock(mutex_);
                                          seen_.push_back(message.getMemberName() + " " + std::string(path));
                                      });
        // The handler runs on the thread started here, hence the mutex around seen_. Starting it
        // after the match is in place keeps slot_ set before any callback.
        connection_->enterEventLoopAsync();
    }
    // Stops the connection's thread before the members go. They are destroyed in reverse order, so
    // seen_ and mutex_ would otherwise vanish while a callback could still use them.
    ~ProviderSignals() { connection_->leaveEventLoop(); }
    std::vector<std::string> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    std::unique_ptr<sdbus::IConnection> connection_;
    sdbus::Slot slot_;
    std::mutex mutex_;
    std::vector<std::string> seen_;
};

using Properties = std::map<std::string, sdbus::Variant>;
using ManagedObjects = std::map<sdbus::ObjectPath, std::map<std::string, Properties>>;

// A battery as the provider shows it: device path → (percentage, source).
using ShownBatteries = std::map<std::string, std::pair<int, std::string>>;

// Runs a BlueZ template that can also offer a battery provider manager, and sees both ends of the
// exchange: managerCalls reads what BlueZ was asked, shown reads what the provider exports.
class BatteryProviderTest : public SystemBusTest {
protected:
    // BlueZ with an adapter offering the battery provider manager (or not).
    enum class Manager { none, offered, refusing };
    std::unique_ptr<sdbus::IProxy> bluezOffering(bool manager) { return bluezWith(manager ? Manager::offered : Manager::none); }
    std::unique_ptr<sdbus::IProxy> bluezWith(Manager manager) {
        mocks_.push_back(std::make_unique<Child>(
            std::vector<std::string>{"/usr/bin/python3", "-m", "dbusmock", "--system", "--template",
                                     std::string(ORRERY_SOURCE_DIR) + "/tests/platform/linux/bluez5_battery_providers.py"},
            false));
        // EXPECT and not ASSERT, since the function returns a value.
        EXPECT_TRUE(test::waitForBusName(*bus_, "org.bluez"));
        auto bluez = proxy("org.bluez", "/");
        bluez->callMethod("AddAdapter").onInterface("org.bluez.Mock").withArguments("hci0", "orrery-test");
        // With none, the adapter never gets the manager's interface. Otherwise the boolean tells
        // the mock whether to refuse providers that register.
        if (manager != Manager::none)
            bluez->callMethod("AddBatteryProviderManager")
                .onInterface("org.bluez.Mock")
                .withArguments("hci0", manager == Manager::refusing);
        return bluez;
    }
    std::string connectedDevice(sdbus::IProxy& bluez, const std::string& address, const std::string& alias) {
        const std::string path = addDevice(bluez, address, alias);
        bluez.callMethod("ConnectDevice").onInterface("org.bluez.Mock").withArguments("hci0", address);
        return path;
    }
    // The methods called on the adapter's mock, by name, with their first argument.
    std::vector<std::string> managerCalls() {
        // Each logged call is a time, a method name and its arguments. Asking the adapter's own
        // object leaves out the setup calls made on the root. An entry reads as the method's name,
        // a space and the path it was given.
        std::vector<sdbus::Struct<std::uint64_t, std::string, std::vector<sdbus::Variant>>> calls;
        proxy("org.bluez", "/org/bluez/hci0")
            ->callMethod("GetCalls")
            .onInterface("org.freedesktop.DBus.Mock")
            .storeResultsTo(calls);
        std::vector<std::string> names;
        for (const auto& call : calls) {
            const std::string& name = call.get<1>();
            if (name.find("BatteryProvider") == std::string::npos) continue;
            const auto& arguments = call.get<2>();
            names.push_back(name + " " + (arguments.empty() ? "" : std::string(arguments[0].get<sdbus::ObjectPath>())));
        }
        return names;
    }
    // What the provider exports below its root, through its own GetManagedObjects.
    ShownBatteries shown(const std::string& provider) {
        ManagedObjects objects;
        proxy(provider, kBatteryProviderRoot)
            ->callMethod("GetManagedObjects")
            .onInterface("org.freedesktop.DBus.ObjectManager")
            .storeResultsTo(objects);
        ShownBatteries batteries;
        for (const auto& [path, interfaces] : objects) {
            // A missing interface or property makes at() throw and fails the test, so each
            // exported object has to be a complete battery. The byte percentage is widened to int
            // for comparison.
            const Properties& battery = interfaces.at(kBatteryProviderInterface);
            batteries[battery.at("Device").get<sdbus::ObjectPath>()] = {battery.at("Percentage").get<std::uint8_t>(),
                                                                         battery.at("Source").get<std::string>()};
        }
        return batteries;
    }
    // The profiler's report of AirPods-class devices, as the helper hands it on.
    static DeviceMap airpods(const std::string& address, int left, int right, int caseLevel) {
        // The text goes through the helper's real parser, so the tests use the same keys and
        // values as a profiler run would give. Levels are written as in "80 %".
        return helper::ProfilerReport::parse(R"({"SPBluetoothDataType": [{"device_connected": [{"AirPods": {"device_address": ")" +
                                             address + R"(", "device_batteryLevelLeft": ")" + std::to_string(left) +
                                             R"( %", "device_batteryLevelRight": ")" + std::to_string(right) +
                                             R"( %", "device_batteryLevelCase": ")" + std::to_string(caseLevel) + R"( %"}}]}]})");
    }
};

TEST_F(BatteryProviderTest, AirPodsAppearAsOneBatteryOfTheLowerEarbudFollowTheReportAndVanishOnDisconnect) {
    auto bluez = bluezOffering(true);
    const std::string device = connectedDevice(*bluez, "18:3F:70:72:C1:68", "AirPods Pro");
    fakes::VirtualRunLoop loop;
    SystemBusEvents events(loop);
    ASSERT_TRUE(startedAndConnected(loop, events));
    const std::string provider = events.busUniqueName();
    // Listens before any report is given, so the first InterfacesAdded cannot be missed. The
    // provider's unique name is known only once the events are connected, which is why that wait
    // comes first.
    ProviderSignals signals(provider);
    std::vector<platform::SourceFact> facts;
    events.addBluezObserver([&](const platform::SourceFact& fact) { facts.push_back(fact); });
    helper::BatteryProvider batteries(events);

    ASSERT_TRUE(test::waitUntil([&] { return !managerCalls().empty(); }, 10.0));
    EXPECT_EQ(managerCalls(), std::vector<std::string>{std::string("RegisterBatteryProvider ") + kBatteryProviderRoot});
    EXPECT_EQ(shown(provider), ShownBatteries{}) << "nothing before a report";

    // Left 80 and right 70 give 70. The case's 50 is lower still but does not count.
    batteries.reportChanged(airpods("18:3F:70:72:C1:68", 80, 70, 50));
    ASSERT_TRUE(test::waitUntil([&] { return !shown(provider).empty(); }, 10.0));
    EXPECT_EQ(shown(provider), (ShownBatteries{{device, {70, kBatteryProviderSource}}}));

    // Now the left earbud is the lower one, 60 against 75, so the result cannot come from always
    // taking the same side.
    batteries.reportChanged(airpods("18:3F:70:72:C1:68", 60, 75, 50));
    ASSERT_TRUE(test::waitUntil([&] { return shown(provider).at(device).first == 60; }, 10.0));

    bluez->callMethod("DisconnectDevice").onInterface("org.bluez.Mock").withArguments("hci0", "18:3F:70:72:C1:68");
    ASSERT_TRUE(test::waitUntil([&] { return shown(provider).empty(); }, 10.0));
    const std::string object = batteryObjectPath(device);
    ASSERT_TRUE(test::waitUntil([&] { return signals.seen().size() >= 2; }, 10.0));
    // One addition and one removal are all there is: the change from 70 to 60 altered the existing
    // object and did not replace it.
    EXPECT_EQ(signals.seen(), (std::vector<std::string>{"InterfacesAdded " + object, "InterfacesRemoved " + object}));

    // The waits since the connection did not turn the loop, so facts posted meanwhile reach the
    // observer only now. The last one holds the current state.
    ASSERT_TRUE(test::pumpUntil(loop, [&] { return !facts.empty() && facts.back().found; }, 10.0));
    EXPECT_EQ(facts.back().detail, "org.bluez answers, 1 adapter; earbud levels shown as a battery provider on 1 adapter");

}

TEST_F(BatteryProviderTest, ProviderUnregistersWhenItEnds) {
    bluezOffering(true);
    {
        fakes::VirtualRunLoop loop;
        SystemBusEvents events(loop);
        // The first turn of this pump starts the thread. No battery provider object is made here,
        // so the events register by themselves, without any report.
        ASSERT_TRUE(test::pumpUntil(loop, [&] { return managerCalls().size() == 1; }, 10.0));
    }
    // Checked without a wait: by the time the events are destroyed, the unregistering call has to
    // have reached BlueZ.
    EXPECT_EQ(managerCalls(), (std::vector<std::string>{std::string("RegisterBatteryProvider ") + kBatteryProviderRoot,
                                                        std::string("UnregisterBatteryProvider ") + kBatteryProviderRoot}));
}

TEST_F(BatteryProviderTest, ADeviceWithItsOwnBatteryIsLeftAlone) {
    auto bluez = bluezOffering(true);
    const std::string own = connectedDevice(*bluez, "F8:4E:17:44:7E:39", "Beats");
    // Gives the device a Battery1 interface on BlueZ's side before the events start, as for a
    // headset whose level BlueZ already knows.
    proxy("org.bluez", own)
        ->callMethod("AddProperties")
        .onInterface("org.freedesktop.DBus.Mock")
        .withArguments(std::string("org.bluez.Battery1"), Properties{{"Percentage", sdbus::Variant(std::uint8_t{90})}});
    const std::string airpods2 = connectedDevice(*bluez, "18:3F:70:72:C1:68", "AirPods");
    fakes::VirtualRunLoop loop;
    SystemBusEvents events(loop);
    ASSERT_TRUE(startedAndConnected(loop, events));
    helper::BatteryProvider batteries(events);
    DeviceMap report = airpods("F8:4E:17:44:7E:39", 40, 40, 10);
    // The two addresses differ, so merging keeps both devices in one report.
    report.merge(airpods("18:3F:70:72:C1:68", 55, 65, 10));
    batteries.reportChanged(report);
    // Both levels were handed on together: once one is shown, the other was decided on too.
    ASSERT_TRUE(test::waitUntil([&] { return !shown(events.busUniqueName()).empty(); }, 10.0));
    // Only the AirPods appear, with the lower of 55 and 65. The 40 reported for the other device
    // is not shown beside BlueZ's own 90.
    EXPECT_EQ(shown(events.busUniqueName()), (ShownBatteries{{airpods2, {55, kBatteryProviderSource}}}));
}

TEST_F(BatteryProviderTest, ABusWithoutTheManagerChangesNothing) {
    auto bluez = bluezOffering(false);
    connectedDevice(*bluez, "18:3F:70:72:C1:68", "AirPods");
    fakes::VirtualRunLoop loop;
    SystemBusEvents events(loop);
    ASSERT_TRUE(startedAndConnected(loop, events));
    std::vector<platform::SourceFact> facts;
    events.addBluezObserver([&](const platform::SourceFact& fact) { facts.push_back(fact); });
    int connected = 0;
    events.addDeviceConnectedObserver([&] { ++connected; });
    helper::BatteryProvider batteries(events);
    batteries.reportChanged(airpods("18:3F:70:72:C1:68", 80, 70, 50));
    // Without a manager nothing can be shown, whenever the report reaches the bus thread.
    ASSERT_TRUE(test::pumpUntil(loop, [&] { return !facts.empty() && facts.back().found; }, 10.0));
    // The fact counts as found because BlueZ answers; the absent manager is mentioned only in its
    // text.
    EXPECT_EQ(facts.back().detail,
              "org.bluez answers, 1 adapter; no battery provider manager (org.bluez.BatteryProviderManager1): earbud "
              "levels stay out of the desktop's battery list");
    EXPECT_EQ(shown(events.busUniqueName()), ShownBatteries{});
    EXPECT_EQ(managerCalls(), std::vector<std::string>{});
    // The events go on as before.
    bluez->callMethod("DisconnectDevice").onInterface("org.bluez.Mock").withArguments("hci0", "18:3F:70:72:C1:68");
    bluez->callMethod("ConnectDevice").onInterface("org.bluez.Mock").withArguments("hci0", "18:3F:70:72:C1:68");
    // The device was connected before the events started, and that is not counted. The single
    // event is the reconnection.
    ASSERT_TRUE(test::pumpUntil(loop, [&] { return connected == 1; }, 10.0));
}

TEST_F(BatteryProviderTest, AManagerThatRefusesTheProviderIsSaidAndShowsNothing) {
    auto bluez = bluezWith(Manager::refusing);
    connectedDevice(*bluez, "18:3F:70:72:C1:68", "AirPods");
    fakes::VirtualRunLoop loop;
    SystemBusEvents events(loop);
    std::vector<platform::SourceFact> facts;
    events.addBluezObserver([&](const platform::SourceFact& fact) { facts.push_back(fact); });
    helper::BatteryProvider batteries(events);
    batteries.reportChanged(airpods("18:3F:70:72:C1:68", 80, 70, 50));
    // An earlier fact may come before BlueZ has replied to the registration, so the wait is for
    // the refusal's text and not just for any fact.
    ASSERT_TRUE(test::pumpUntil(loop, [&] {
        return !facts.empty() && facts.back().detail.find("refused") != std::string::npos;
    }, 10.0));
    EXPECT_EQ(facts.back().detail,
              "org.bluez answers, 1 adapter; earbud levels shown as a battery provider on 0 adapters; bluetoothd refused "
              "the battery provider on 1 adapter");
    EXPECT_EQ(shown(events.busUniqueName()), ShownBatteries{});
    EXPECT_EQ(managerCalls(), std::vector<std::string>{std::string("RegisterBatteryProvider ") + kBatteryProviderRoot})
        << "asked once";
}

TEST_F(BatteryProviderTest, AManagerThatComesWithARestartedBluezOrBusIsRegisteredWith) {
    test::TemporaryFolder folder("orrery-system-bus");
    const std::string address = "unix:path=" + (folder.path() / "bus").string();
    stopDaemon();
    startDaemon(address);
    auto bluez = bluezOffering(true);
    const std::string device = connectedDevice(*bluez, "18:3F:70:72:C1:68", "AirPods");
    fakes::VirtualRunLoop loop;
    SystemBusEvents events(loop);
    ASSERT_TRUE(startedAndConnected(loop, events));
    helper::BatteryProvider batteries(events);
    batteries.reportChanged(airpods("18:3F:70:72:C1:68", 80, 70, 50));
    ASSERT_TRUE(test::waitUntil([&] { return !shown(events.busUniqueName()).empty(); }, 10.0));

    // The system bus restarts, and bluetoothd with it: the provider registers again and shows the
    // level it was last given.
    stopDaemon();
    // As in the other restart test, the loss has to be seen first, or the next waits could be met
    // by the old connection.
    ASSERT_TRUE(test::waitUntil([&] { return !events.connectedToBus(); }, 10.0));
    startDaemon(address);
    bluez = bluezOffering(true);
    const std::string again = connectedDevice(*bluez, "18:3F:70:72:C1:68", "AirPods");
    ASSERT_TRUE(test::waitUntil([&] { return events.connectedToBus(); }, 10.0));
    ASSERT_TRUE(test::waitUntil([&] { return !shown(events.busUniqueName()).empty(); }, 10.0));
    // No report is given after the restart, so the 70 has to come from the one kept from before,
    // applied to the device of the new BlueZ.
    EXPECT_EQ(shown(events.busUniqueName()), (ShownBatteries{{again, {70, kBatteryProviderSource}}}));
    // The new mock starts with an empty log, so one entry means exactly one registration since the
    // restart.
    EXPECT_EQ(managerCalls(), std::vector<std::string>{std::string("RegisterBatteryProvider ") + kBatteryProviderRoot});
}

fs::path bluezProfiler() {
    return fs::path(ORRERY_BUNDLES_DIR) / "linux" / "OrreryPluginsManager.app" / "Contents" / "Library" / "LoginItems" /
           (std::string(HelperBundleIdentifier) + ".app") / "Contents" / "MacOS" / kBluezProfilerName;
}

// The profiler's printed report and exit status, run by the process runner.
ProcessResult runProfiler() {
    fakes::VirtualRunLoop loop;
    auto runner = makeProcessRunner(loop);
    std::optional<ProcessResult> result;
    runner->run(bluezProfiler(), {"SPBluetoothDataType", "-json"}, {}, [&](ProcessResult r) { result = std::move(r); });
    // The callback fills the result when the loop runs it, so the loop has to be kept turning
    // until then. If time runs out, the failure is recorded here and the caller gets a default
    // result.
    EXPECT_TRUE(test::wakeUntil(loop, [&] { return result.has_value(); }, 20.0));
    return result.value_or(ProcessResult{});
}

TEST_F(SystemBusTest, BluezProfilerReportsConnectedDevicesWithTheirBattery) {
    auto bluez = bluezWithAdapter();
    const std::string headset = addDevice(*bluez, "F8:4E:17:44:7E:39", "WH-1000XM4");
    addDevice(*bluez, "04:0C:CE:3C:D2:B8", "Mouse");
    addDevice(*bluez, "A8:91:3D:5E:6F:70", "Keyboard");
    proxy("org.bluez", headset)
        ->callMethod("AddProperties")
        .onInterface("org.freedesktop.DBus.Mock")
        .withArguments(std::string("org.bluez.Battery1"),
                       std::map<std::string, sdbus::Variant>{{"Percentage", sdbus::Variant(std::uint8_t{80})}});
    bluez->callMethod("ConnectDevice").onInterface("org.bluez.Mock").withArguments("hci0", "F8:4E:17:44:7E:39");
    bluez->callMethod("ConnectDevice").onInterface("org.bluez.Mock").withArguments("hci0", "04:0C:CE:3C:D2:B8");

    const ProcessResult result = runProfiler();
    ASSERT_EQ(result.ending, ProcessResult::Ending::Exited);
    EXPECT_EQ(result.status, 0);
    const auto report = nlohmann::ordered_json::parse(result.standardOutput);
    const auto& controller = report.at("SPBluetoothDataType").at(0);
    // Mouse and headset were connected, the keyboard was only added, which gives two and one.
    EXPECT_EQ(controller.at("device_connected").size(), 2u);
    EXPECT_EQ(controller.at("device_not_connected").size(), 1u);
    // The mouse is listed as connected but has no Battery1, so the parser leaves it out. The
    // headset's address becomes lower case with dashes as the key.
    EXPECT_EQ(helper::ProfilerReport::parse(result.standardOutput),
              (DeviceMap{{"f8-4e-17-44-7e-39", {{"batteryLevel", 80}}}}));
}

TEST_F(SystemBusTest, BluezProfilerWithoutBluezOrWithoutABusPrintsNoConnectedDevice) {
    // Comparing parsed JSON ignores spacing but still requires the same structure, including an
    // empty list of connected devices.
    const auto empty = nlohmann::ordered_json::parse(R"({"SPBluetoothDataType": [{"device_connected": []}]})");
    // The bus is there, BlueZ is not.
    ProcessResult result = runProfiler();
    ASSERT_EQ(result.ending, ProcessResult::Ending::Exited);
    // Finding no BlueZ is a normal outcome for the profiler, so it exits with 0 and prints a
    // valid, empty report.
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(nlohmann::ordered_json::parse(result.standardOutput), empty);

    // Each run is a new process, so the second one sees the changed address. This time even
    // connecting to the bus fails, and the output has to be the same.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/orrery-no-bus", 1);
    result = runProfiler();
    ASSERT_EQ(result.ending, ProcessResult::Ending::Exited);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(nlohmann::ordered_json::parse(result.standardOutput), empty);
}

}  // namespace
}  // namespace orrery::platform
