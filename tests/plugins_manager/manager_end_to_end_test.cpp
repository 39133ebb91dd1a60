// The manager as a process with a temporary HOME, offscreen: a click on the switch registers the
// helper, a second click unregisters it, closing the window ends the process with status 0, and
// the shipped sample plug-ins are in external-modules afterwards. The simulated flavour checks the
// calls the simulated system recorded; the Linux flavour checks the autostart entry itself. Also:
// a refused register shows the system's reason in the alert, the install-location warning
// names the packaged applications folder whatever the locale, the shared container the manager
// creates is private, and a HOME that is not UTF-8 gets nothing written beside it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "common/settings.h"
#include "tests/support/child_process.h"
#include "tests/support/test_files.h"
#include "tests/support/temporary_folder.h"

namespace orrery {
namespace {

namespace fs = std::filesystem;

class ManagerProcess : public ::testing::Test {
protected:
    std::map<std::string, std::string> environment() const {
        return {{"HOME", home.string()},        {"XDG_DATA_HOME", ""},       {"XDG_CONFIG_HOME", ""},
                {"XDG_CONFIG_DIRS", ""},        {"QT_QPA_PLATFORM", "offscreen"}, {"XDG_RUNTIME_DIR", ""},
                {"XDG_CURRENT_DESKTOP", ""}};
    }

    void expectSamplePluginsCopied() const {
        const fs::path modules = home / ".local/share" / std::string(SharedGroupIdentifier) /
                                 "Library/Application Support/external-modules";
        EXPECT_TRUE(fs::is_regular_file(modules / "OrrerySample.orybundle3/Contents/Info.plist"));
        EXPECT_TRUE(fs::is_regular_file(
            modules / "OrrerySample.orybundle3/Contents/PlugIns/OrreryNestedSample.orybundle3/Contents/Info.plist"));
        EXPECT_TRUE(fs::is_regular_file(modules / "OrreryNestedSample.orybundle3/Contents/Info.plist"));
    }

    test::TemporaryFolder folder{"orrery-manager-e2e"};
    const fs::path home = folder.path();
};

TEST_F(ManagerProcess, SimulatedSwitchRegistersThenUnregistersAndClosingEndsWithZero) {
    const fs::path machine = home / "machine.json";
    std::ofstream(machine) << R"({"loginItems": {"branch": "modern", "modern": {"status": 0}, "callLog": "calls.txt"},
                                 "applicationsDirectories": []})";
    auto env = environment();
    env["ORRERY_SIM_MACHINE"] = machine.string();
    const auto result = test::runToEnd(ORRERY_MANAGER_DRIVER_SIM, {ORRERY_MANAGER_BUNDLE_SIM, "clicks"}, env);
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    EXPECT_EQ(result.standardOutput, "on\noff\n");
    const std::string id(HelperBundleIdentifier);
    // Shown: one refresh; each click: the live read, the check, the change, its read-back, the result.
    EXPECT_EQ(test::readText(home / "calls.txt"), "status(" + id + ")\nstatus(" + id + ")\n"
                                        "status(" + id + ")\nstatus(" + id + ")\nregister(" + id + ")\nstatus(" + id + ")\nstatus(" + id + ")\n"
                                        "status(" + id + ")\nstatus(" + id + ")\nunregister(" + id + ")\nstatus(" + id + ")\nstatus(" + id + ")\n");
    expectSamplePluginsCopied();
}

TEST_F(ManagerProcess, ARefusedRegisterShowsItsReasonInTheAlert) {
    const fs::path machine = home / "machine.json";
    std::ofstream(machine) << R"({"loginItems": {"branch": "modern",
                                                 "modern": {"status": 0, "statusAfterRegister": 0,
                                                            "registerError": "cannot create /x/autostart: Permission denied"},
                                                 "alertAnswer": 1001, "callLog": "calls.txt"},
                                 "applicationsDirectories": []})";
    auto env = environment();
    env["ORRERY_SIM_MACHINE"] = machine.string();
    const auto result = test::runToEnd(ORRERY_MANAGER_DRIVER_SIM, {ORRERY_MANAGER_BUNDLE_SIM, "clicks"}, env);
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    // Refused, put back; the second click turns it on again and is refused again.
    EXPECT_EQ(result.standardOutput, "on\non\n");
    const std::string alert =
        "alert(An error ocurred | Couldn't add the helper to launch at login.\\n"
        "cannot create /x/autostart: Permission denied | Open System Settings Login Items)\n";
    const std::string calls = test::readText(home / "calls.txt");
    std::size_t alerts = 0;
    for (auto at = calls.find(alert); at != std::string::npos; at = calls.find(alert, at + 1)) ++alerts;
    EXPECT_EQ(alerts, 2u) << calls;
}

// The packaged build compares with /usr/lib/orrery; the warning must say so in every locale,
// whichever translation the locale finds or misses (window_test shows a translation keeping the
// folder).
TEST_F(ManagerProcess, WarningNamesThePackagedFolderInEveryLocale) {
    const fs::path machine = home / "machine.json";
    std::ofstream(machine) << R"({"applicationsDirectories": ["/usr/lib/orrery"]})";
    for (const char* locale : {"C", "fr_FR.UTF-8", "en_US.UTF-8"}) {
        SCOPED_TRACE(locale);
        auto env = environment();
        env["ORRERY_SIM_MACHINE"] = machine.string();
        env["LANG"] = locale;
        env["LC_ALL"] = "";
        env["LC_MESSAGES"] = "";
        env["LANGUAGE"] = "";
        const auto result = test::runToEnd(ORRERY_MANAGER_DRIVER_SIM, {ORRERY_MANAGER_BUNDLE_SIM, "warning"}, env);
        EXPECT_EQ(result.exitStatus, 0) << result.standardError;
        EXPECT_EQ(result.standardOutput,
                  "Orrery Plugins Manager must be located in your /usr/lib/orrery folder to authorize the Helper to run.\n"
                  "Please move me to the /usr/lib/orrery folder and relaunch me.\n");
    }
}

// Under the usual umask the manager, first of the group to run, creates the container private: the
// watch battery file goes there later.
TEST_F(ManagerProcess, TheContainerItCreatesIsPrivate) {
    const fs::path machine = home / "machine.json";
    std::ofstream(machine) << R"({"applicationsDirectories": []})";
    auto env = environment();
    env["ORRERY_SIM_MACHINE"] = machine.string();
    const mode_t umask = ::umask(022);
    const auto result = test::runToEnd(ORRERY_MANAGER_DRIVER_SIM, {ORRERY_MANAGER_BUNDLE_SIM, "warning"}, env);
    ::umask(umask);
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    expectSamplePluginsCopied();
    const fs::path container = home / ".local/share" / std::string(SharedGroupIdentifier);
    EXPECT_EQ(fs::status(container).permissions(), fs::perms::owner_all);
}

// The toolkit reads HOME as UTF-8 and would keep the window's settings in a folder named after the
// lossy reading, beside the real home. Nothing may be made outside the home; the manager says
// that it keeps no settings, and still runs and copies the plug-ins. A UTF-8 home gets them.
TEST_F(ManagerProcess, AHomeThatIsNotUtf8GetsNothingWrittenBesideIt) {
    const fs::path machine = home / "machine.json";
    std::ofstream(machine) << R"({"applicationsDirectories": []})";
    const fs::path parent = home / "x";
    const fs::path oddHome = parent / "h\xff";
    fs::create_directories(oddHome);
    auto env = environment();
    env["ORRERY_SIM_MACHINE"] = machine.string();
    env["HOME"] = oddHome.string();
    const auto result = test::runToEnd(ORRERY_MANAGER_DRIVER_SIM, {ORRERY_MANAGER_BUNDLE_SIM, "warning"}, env);
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    std::vector<std::string> beside;
    for (const auto& entry : fs::directory_iterator(parent)) beside.push_back(entry.path().filename().string());
    EXPECT_EQ(beside, std::vector<std::string>{"h\xff"});
    EXPECT_NE(result.standardError.find("the window's place is not kept"), std::string::npos) << result.standardError;
    EXPECT_TRUE(fs::is_regular_file(oddHome / ".local/share" / std::string(SharedGroupIdentifier) /
                                    "Library/Application Support/external-modules/OrrerySample.orybundle3/Contents/Info.plist"));

    env["HOME"] = home.string();
    const auto control = test::runToEnd(ORRERY_MANAGER_DRIVER_SIM, {ORRERY_MANAGER_BUNDLE_SIM, "warning"}, env);
    EXPECT_EQ(control.exitStatus, 0) << control.standardError;
    EXPECT_TRUE(fs::is_regular_file(home / ".config/orrery/OrreryPluginsManager.conf"));
    EXPECT_EQ(control.standardError.find("the window's place is not kept"), std::string::npos) << control.standardError;
}

TEST_F(ManagerProcess, LinuxSwitchWritesThenRemovesTheAutostartEntry) {
    // The Linux login items find the helper from the running program's own bundle, so the driver
    // runs from inside a copy of the manager bundle, as the manager itself does.
    const fs::path shipped = ORRERY_MANAGER_BUNDLE_LINUX;
    const fs::path bundle = home / "Applications" / "OrreryPluginsManager.app";
    fs::create_directories(bundle / "Contents" / "MacOS");
    fs::copy_file(shipped / "Contents/Info.plist", bundle / "Contents/Info.plist");
    fs::copy(shipped / "Contents/PlugIns", bundle / "Contents/PlugIns", fs::copy_options::recursive);
    fs::create_directory_symlink(shipped / "Contents/Library", bundle / "Contents/Library");
    const fs::path program = bundle / "Contents/MacOS/OrreryPluginsManager";
    fs::copy_file(ORRERY_MANAGER_DRIVER_LINUX, program);

    const fs::path entry = home / ".config/autostart" / (std::string(HelperBundleIdentifier) + ".desktop");
    const auto result = test::runToEnd(program, {bundle.string(), "clicks", entry.string()}, environment());
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    EXPECT_EQ(result.standardOutput, "on present\noff absent\n");
    expectSamplePluginsCopied();
}

}  // namespace
}  // namespace orrery
