// The systemd branch of the login items against python3-dbusmock's systemd template on a private
// session bus (the template lacks ListUnits, EnableUnitFiles, DisableUnitFiles and Reload: they are
// added here), with the calls checked in order; and failing fast when no manager answers.
#include <gtest/gtest.h>

#include <chrono>

#include <sdbus-c++/sdbus-c++.h>

#include "common/settings.h"
#include "platform/linux/login_items_linux.h"
#include "tests/platform/linux/fake_session.h"
#include "tests/support/bus_name.h"
#include "tests/support/child_process.h"
#include "tests/support/private_bus.h"

namespace orrery::platform {
namespace {

namespace fs = std::filesystem;
using test::FakeSession;
using test::readTextIfPresent;

const std::string kIdentifier(HelperBundleIdentifier);
const std::string kUnit = kIdentifier + ".service";
constexpr const char* kManager = "org.freedesktop.systemd1.Manager";
constexpr const char* kMock = "org.freedesktop.DBus.Mock";

// The mock's ListUnits answers from its units and their ActiveState, with no pending jobs.
const char* kListUnits =
    "ret = [(name, '', 'loaded', objects[path].props['org.freedesktop.systemd1.Unit']['ActiveState'], '', '', path,"
    " dbus.UInt32(0), '', '/') for name, path in sorted(self.units.items())]";

class SystemdBus : public testing::Test {
protected:
    void SetUp() override {
        session_.env.set("DBUS_SESSION_BUS_ADDRESS", bus_.address());
        connection_ = sdbus::createSessionBusConnection();
    }

    // Starts the systemd template on the session bus with the missing methods added.
    void startSystemd() {
        mock_ = std::make_unique<test::ChildProcess>("/usr/bin/python3",
                                                     std::vector<std::string>{"-m", "dbusmock", "--session", "--template", "systemd", "--logfile", (session_.root() / "mock.log").string()},
                                                     std::map<std::string, std::string>{});
        ASSERT_TRUE(test::waitForBusName(*connection_, "org.freedesktop.systemd1")) << mock_->standardError();
        systemd_ = sdbus::createProxy(*connection_, "org.freedesktop.systemd1", "/org/freedesktop/systemd1");
        addMethod("ListUnits", "", "a(ssssssouso)", kListUnits);
        addMethod("EnableUnitFiles", "asbb", "ba(sss)", "ret = (True, [('symlink', '/wants/' + args[0][0], '/units/' + args[0][0])])");
        addMethod("DisableUnitFiles", "asb", "a(sss)", "ret = [('unlink', '/wants/' + args[0][0], '')]");
        addMethod("Reload", "", "", "");
    }

    void addMethod(const std::string& name, const std::string& in, const std::string& out, const std::string& code) {
        systemd_->callMethod("AddMethod").onInterface(kMock).withArguments(std::string(kManager), name, in, out, code);
    }

    void addUnit(const std::string& unit) { systemd_->callMethod("AddMockUnit").onInterface(kMock).withArguments(unit); }

    // The manager's methods called so far, in order, each with its first argument when it is a
    // string or a list of strings.
    std::vector<std::string> calls() {
        std::vector<sdbus::Struct<uint64_t, std::string, std::vector<sdbus::Variant>>> raw;
        systemd_->callMethod("GetCalls").onInterface(kMock).storeResultsTo(raw);
        std::vector<std::string> out;
        for (const auto& call : raw) {
            std::string line = call.get<1>();
            if (line == "AddMethod" || line == "AddMockUnit" || line == "GetCalls") continue;
            const auto& args = call.get<2>();
            if (!args.empty() && args[0].containsValueOfType<std::string>()) line += " " + args[0].get<std::string>();
            if (!args.empty() && args[0].containsValueOfType<std::vector<std::string>>())
                for (const auto& s : args[0].get<std::vector<std::string>>()) line += " [" + s + "]";
            out.push_back(line);
        }
        return out;
    }

    static std::vector<std::string> labels(const std::optional<std::vector<LoginJob>>& jobs) {
        std::vector<std::string> out;
        for (const auto& job : jobs.value_or(std::vector<LoginJob>{})) out.push_back(job.label.value_or("<none>"));
        return out;
    }

    FakeSession session_;
    test::PrivateBus bus_;
    std::unique_ptr<sdbus::IConnection> connection_;
    std::unique_ptr<test::ChildProcess> mock_;
    std::unique_ptr<sdbus::IProxy> systemd_;
};

TEST_F(SystemdBus, RegisterEnableAndDisableCallTheManagerInOrder) {
    startSystemd();
    addUnit(kUnit);
    addUnit(kIdentifier + ".Extra.service");
    addUnit("dbus.socket");
    systemd_->callMethod("StartUnit").onInterface(kManager).withArguments(kIdentifier + ".Extra.service", std::string("replace"));
    systemd_->callMethod("StartUnit").onInterface(kManager).withArguments(std::string("dbus.socket"), std::string("replace"));
    systemd_->callMethod("ClearCalls").onInterface(kMock);

    const SystemdLoginItems items;
    ASSERT_TRUE(items.registerApplicationBundle(session_.helperBundle).hasValue());
    const auto unitFile = readTextIfPresent(session_.configHome / "systemd" / "user" / kUnit);
    ASSERT_TRUE(unitFile.has_value());
    EXPECT_NE(unitFile->find("\nType=dbus\n"), std::string::npos) << *unitFile;
    EXPECT_NE(unitFile->find("\nBusName=" + kIdentifier + "\n"), std::string::npos) << *unitFile;
    EXPECT_NE(unitFile->find("\nExecStart=" + *quoteSystemdExecutable(session_.helperProgram.string()) + "\n"), std::string::npos)
        << *unitFile;
    EXPECT_NE(unitFile->find("[Install]\nWantedBy=default.target\n"), std::string::npos) << *unitFile;

    // Other units are listed by their names without ".service"; the helper is not loaded yet.
    EXPECT_EQ(labels(items.userJobs()), (std::vector<std::string>{kIdentifier + ".Extra", "dbus.socket"}));
    EXPECT_TRUE(items.setEnabled(kIdentifier, true).hasValue());
    EXPECT_EQ(labels(items.userJobs()), (std::vector<std::string>{kIdentifier + ".Extra", kIdentifier, "dbus.socket"}));
    EXPECT_TRUE(items.setEnabled(kIdentifier, false).hasValue());
    EXPECT_EQ(labels(items.userJobs()), (std::vector<std::string>{kIdentifier + ".Extra", "dbus.socket"}));

    EXPECT_EQ(calls(), (std::vector<std::string>{"Reload", "ListUnits", "EnableUnitFiles [" + kUnit + "]", "StartUnit " + kUnit,
                                                 "ListUnits", "StopUnit " + kUnit, "DisableUnitFiles [" + kUnit + "]",
                                                 "ListUnits"}));
}

TEST_F(SystemdBus, AnErrorOfTheManagerIsTheReasonAndStopsThere) {
    startSystemd();
    const SystemdLoginItems items;
    // The mock knows no such unit: StartUnit and StopUnit fail.
    EXPECT_FALSE(items.setEnabled(kIdentifier, true).hasValue());
    EXPECT_FALSE(items.setEnabled(kIdentifier, false).hasValue());
    addUnit(kUnit);
    addMethod("EnableUnitFiles", "asbb", "ba(sss)",
              "raise dbus.exceptions.DBusException('Access denied', name='org.freedesktop.DBus.Error.AccessDenied')");
    systemd_->callMethod("ClearCalls").onInterface(kMock);
    const auto refused = items.setEnabled(kIdentifier, true);
    ASSERT_FALSE(refused.hasValue());
    EXPECT_NE(refused.error().find("Access denied"), std::string::npos) << refused.error();
    EXPECT_NE(refused.error().find(kUnit), std::string::npos) << refused.error();
    EXPECT_EQ(calls(), (std::vector<std::string>{"EnableUnitFiles [" + kUnit + "]"}));
    // A reply of another shape is no job list.
    addMethod("ListUnits", "", "as", "ret = ['" + kUnit + "']");
    EXPECT_FALSE(items.userJobs().has_value());
    // An identifier that is no unit name reaches no one.
    systemd_->callMethod("ClearCalls").onInterface(kMock);
    EXPECT_FALSE(items.setEnabled("../" + kIdentifier, true).hasValue());
    EXPECT_EQ(calls(), std::vector<std::string>{});
}

TEST_F(SystemdBus, ACannotBeWrittenUnitFolderFailsWithoutCallingTheManager) {
    startSystemd();
    test::writeText(session_.configHome / "systemd", "a file where the folder should be");
    systemd_->callMethod("ClearCalls").onInterface(kMock);
    EXPECT_FALSE(SystemdLoginItems().registerApplicationBundle(session_.helperBundle).hasValue());
    EXPECT_EQ(calls(), std::vector<std::string>{});
}

// Without the manager every operation fails at once, and one that does not answer is given up
// after the call timeout. The bounds below only catch a hang; they are no speed target.
TEST_F(SystemdBus, FailsFastWithoutAManager) {
    const auto elapsedSeconds = [](auto&& operation) {
        const auto start = std::chrono::steady_clock::now();
        operation();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    const SystemdLoginItems items;
    EXPECT_LT(elapsedSeconds([&] { EXPECT_FALSE(items.userJobs().has_value()); }), 2.0);
    EXPECT_LT(elapsedSeconds([&] { EXPECT_FALSE(items.setEnabled(kIdentifier, true).hasValue()); }), 2.0);
    EXPECT_LT(elapsedSeconds([&] { EXPECT_FALSE(items.setEnabled(kIdentifier, false).hasValue()); }), 2.0);
    // The unit file is written all the same; the failed reload is ignored.
    EXPECT_LT(elapsedSeconds([&] { EXPECT_TRUE(items.registerApplicationBundle(session_.helperBundle).hasValue()); }), 2.0);
    EXPECT_TRUE(fs::exists(session_.configHome / "systemd" / "user" / kUnit));

    // A peer that owns the manager's name and never answers.
    auto silent = sdbus::createSessionBusConnection("org.freedesktop.systemd1");
    const SystemdLoginItems impatient(std::chrono::milliseconds(200));
    EXPECT_LT(elapsedSeconds([&] { EXPECT_FALSE(impatient.userJobs().has_value()); }), 10.0);
    EXPECT_LT(elapsedSeconds([&] { EXPECT_FALSE(impatient.setEnabled(kIdentifier, true).hasValue()); }), 10.0);

    // No session bus at all.
    session_.env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (session_.root() / "no-bus").string());
    EXPECT_LT(elapsedSeconds([&] { EXPECT_FALSE(items.userJobs().has_value()); }), 2.0);
}

TEST(SystemdUnit, QuotesTheHelperPathSoItCannotChangeTheCommand) {
    EXPECT_EQ(quoteSystemdExecutable("/opt/My Apps/helper"), "\"/opt/My Apps/helper\"");
    EXPECT_EQ(quoteSystemdExecutable("/opt/a%b;c $d"), "\"/opt/a%%b;c $d\"");
    // systemd refuses these in a program's path, however quoted: no unit is written for them.
    for (const char* path : {"/opt/a\"b", "/opt/a\\b", "/opt/a'b", "/opt/a\nExecStartPre=/bin/evil", "/opt/\xff", ""})
        EXPECT_FALSE(quoteSystemdExecutable(path).has_value()) << path;
    EXPECT_FALSE(systemdUnitText(kIdentifier, "relative/helper").has_value());
    EXPECT_FALSE(systemdUnitText("com.orrery.X\nExecStartPre=/bin/evil", "/opt/helper").has_value());
    EXPECT_FALSE(systemdUnitText("nodots", "/opt/helper").has_value());
}

TEST(SystemdUnit, RestartsAFailedHelperWithinALimit) {
    const auto unit = systemdUnitText(kIdentifier, "/usr/lib/orrery/helper");
    ASSERT_TRUE(unit.has_value());
    for (const char* line : {"\nType=dbus\n", "\nBusName=com.orrery.OrrerySMCHelper\n", "\nRestart=on-failure\n",
                             "\nStartLimitIntervalSec=60\n", "\nStartLimitBurst=5\n"})
        EXPECT_NE(unit->find(line), std::string::npos) << line << " in\n" << *unit;
}

// The activation file names the unit and runs the helper's path exactly as the bus splits it.
TEST(DBusServiceFile, QuotesTheHelperPathSoTheBusRunsExactlyIt) {
    EXPECT_EQ(dbusServiceFileText(kIdentifier, "/opt/My Apps/helper"),
              "[D-BUS Service]\nName=com.orrery.OrrerySMCHelper\nExec=\"/opt/My Apps/helper\"\n"
              "SystemdService=com.orrery.OrrerySMCHelper.service\n");
    const struct {
        const char* path;
        std::optional<std::string> quoted;
    } cases[] = {
        {"/usr/lib/orrery/helper", "\"/usr/lib/orrery/helper\""},
        {"/opt/100%/a'b", "\"/opt/100%/a'b\""},  // no specifiers, single quotes kept inside double ones
        {"/opt/a $b/\"c\"\\`d`", R"("/opt/a \$b/\"c\"\\\`d\`")"},
        {"/opt/a\nExec=/bin/evil", std::nullopt},
        {"/opt/\xff", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(quoteDBusExec(c.path), c.quoted) << c.path;
    EXPECT_FALSE(dbusServiceFileText(kIdentifier, "relative/helper").has_value());
    EXPECT_FALSE(dbusServiceFileText("com.orrery.X\nExec=/bin/evil", "/opt/helper").has_value());
}

// systemd itself reads the unit written for a helper path with a space, '%', '$' and ';' and
// finds the program there.
TEST(SystemdUnit, SystemdAcceptsTheUnitWrittenForAnAwkwardPath) {
    FakeSession session("Orrery 100% $HOME; apps");
    const SystemdLoginItems items(std::chrono::milliseconds(200));
    session.env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (session.root() / "no-bus").string());
    ASSERT_TRUE(items.registerApplicationBundle(session.helperBundle).hasValue());
    const fs::path unit = session.configHome / "systemd" / "user" / kUnit;
    const auto good = test::runToEnd("/usr/bin/systemd-analyze", {"verify", unit.string()}, {});
    EXPECT_EQ(good.exitStatus, 0) << good.standardError << *readTextIfPresent(unit);
    // The same check fails once the program is gone: it does look at that path.
    fs::remove(session.helperProgram);
    const auto missing = test::runToEnd("/usr/bin/systemd-analyze", {"verify", unit.string()}, {});
    EXPECT_NE(missing.exitStatus, 0) << missing.standardError;
}

TEST(SystemdUnit, OnlyRunningOrStartingUnitsCountAsLoadedJobs) {
    struct Case {
        const char* activeState;
        const char* job;
        bool loaded;
    };
    for (const Case c : {Case{"active", "", true}, Case{"activating", "", true}, Case{"reloading", "", true},
                         Case{"active", "stop", false}, Case{"deactivating", "", false}, Case{"inactive", "", false},
                         Case{"failed", "", false}, Case{"inactive", "start", true}, Case{"failed", "restart", true}})
        EXPECT_EQ(countsAsLoadedJob(c.activeState, c.job), c.loaded) << c.activeState << "/" << c.job;
}

}  // namespace
}  // namespace orrery::platform
