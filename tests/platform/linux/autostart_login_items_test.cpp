// The helper's autostart entry on fake XDG trees: its status, register and unregister (also when
// the folder cannot be written), the settings page started detached, systemd's autostart
// generator accepting what register writes, and the version test of this build.
#include <gtest/gtest.h>

#include <ostream>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "common/settings.h"
#include "platform/linux/desktop_entry.h"
#include "platform/linux/login_items_linux.h"
#include "tests/platform/linux/fake_session.h"
#include "tests/support/child_process.h"
#include "tests/support/wait.h"

namespace orrery::platform {
namespace {

namespace fs = std::filesystem;
using test::FakeSession;
using test::readTextIfPresent;
using test::writeText;

// The identifier is both the argument of each call and the stem of the entry's file name, so an
// entry that a test writes by hand as kIdentifier + ".desktop" is the very file the calls look
// for.
const std::string kIdentifier(HelperBundleIdentifier);

struct StatusCase {
    // Becomes the last part of the test's name, so it must be unique within the suite and hold
    // only letters, digits and underscores.
    const char* name;
    // "@PROGRAM@" stands for the helper program's path, quoted for Exec.
    std::string entry;
    // Absent stands for a session in which no desktop has named itself.
    std::optional<std::string> currentDesktop;
    LoginItemStatus status;
};

// Without this overload a failing test would print the case as raw bytes instead of its name.
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class AutostartStatus : public testing::TestWithParam<StatusCase> {};

TEST_P(AutostartStatus, FollowsTheUserEntry) {
    FakeSession session;
    session.env.set("XDG_CURRENT_DESKTOP", GetParam().currentDesktop);
    std::string text = GetParam().entry;
    // The result is dereferenced unchecked, so the session's helper path has to be one that can be
    // quoted for Exec.
    const std::string program = *quoteExecArgument(session.helperProgram.string());
    // Each round searches again from the start, so the loop ends only because the quoted path does
    // not itself contain the marker. The 9 below is the marker's length.
    for (auto at = text.find("@PROGRAM@"); at != std::string::npos; at = text.find("@PROGRAM@"))
        text.replace(at, 9, program);
    // A system entry that would start a program: the user's entry masks it, whatever it holds.
    writeText(session.systemConfig / "autostart" / (kIdentifier + ".desktop"), "[Desktop Entry]\nType=Application\nName=x\nExec=/bin/true\n");
    // With the system entry above in place, a user entry that was ignored would read as enabled,
    // so the cases that expect another status also prove that the user's file decides.
    writeText(session.userEntry(), text);
    EXPECT_EQ(AutostartLoginItems(session.managerBundle).status(kIdentifier), GetParam().status);
}

// Ends in a newline so that cases can add a key by plain concatenation, as in kEntry +
// "Hidden=true\n". The marker stands without quotes because quoteExecArgument supplies those the
// path needs.
const std::string kEntry = "[Desktop Entry]\nType=Application\nName=OrrerySMCHelper\nExec=@PROGRAM@\nNoDisplay=true\n";

// An entry that is hidden, cannot be parsed or has no command gives notRegistered; one whose
// program cannot be found gives notFound; one that is valid but switched off by a desktop
// condition or the GNOME key gives requiresApproval. XDG_CURRENT_DESKTOP is a list split at
// colons: "ubuntu:GNOME" against NotShowIn=XFCE;GNOME; matches on the second name, hence
// requiresApproval, while OnlyShowIn=GNOME; matches the same name and gives enabled.
INSTANTIATE_TEST_SUITE_P(
    Cases, AutostartStatus,
    testing::Values(
        StatusCase{"Enabled", kEntry, std::nullopt, LoginItemStatus::enabled},
        StatusCase{"EnabledWithArgumentsAndHiddenFalse", kEntry + "Hidden=false\n", "GNOME", LoginItemStatus::enabled},
        StatusCase{"Hidden", kEntry + "Hidden=true\n", std::nullopt, LoginItemStatus::notRegistered},
        StatusCase{"HiddenNotABoolean", kEntry + "Hidden=1\n", std::nullopt, LoginItemStatus::notRegistered},
        StatusCase{"Truncated", kEntry.substr(0, kEntry.size() - 1), std::nullopt, LoginItemStatus::notRegistered},
        StatusCase{"NotUtf8", kEntry + "Comment=\xff\n", std::nullopt, LoginItemStatus::notRegistered},
        StatusCase{"SecondDesktopEntryGroup", kEntry + "[Desktop Entry]\nHidden=true\n", std::nullopt, LoginItemStatus::notRegistered},
        StatusCase{"OddExecQuoting", "[Desktop Entry]\nType=Application\nName=x\nExec=\"@PROGRAM@\n", std::nullopt, LoginItemStatus::notRegistered},
        StatusCase{"NoExec", "[Desktop Entry]\nType=Application\nName=x\n", std::nullopt, LoginItemStatus::notRegistered},
        StatusCase{"ProgramMissing", "[Desktop Entry]\nType=Application\nName=x\nExec=/nonexistent/orrery-helper\n", std::nullopt, LoginItemStatus::notFound},
        StatusCase{"ProgramNotOnPath", "[Desktop Entry]\nType=Application\nName=x\nExec=orrery-no-such-helper\n", std::nullopt, LoginItemStatus::notFound},
        StatusCase{"TryExecMissing", kEntry + "TryExec=/nonexistent/orrery-helper\n", std::nullopt, LoginItemStatus::notFound},
        StatusCase{"OnlyShowInAnotherDesktop", kEntry + "OnlyShowIn=KDE;XFCE;\n", "GNOME", LoginItemStatus::requiresApproval},
        StatusCase{"OnlyShowInWithoutADesktop", kEntry + "OnlyShowIn=KDE;\n", std::nullopt, LoginItemStatus::requiresApproval},
        StatusCase{"OnlyShowInOneOfTheDesktops", kEntry + "OnlyShowIn=GNOME;\n", "ubuntu:GNOME", LoginItemStatus::enabled},
        StatusCase{"NotShowInThisDesktop", kEntry + "NotShowIn=XFCE;GNOME;\n", "ubuntu:GNOME", LoginItemStatus::requiresApproval},
        StatusCase{"NotShowInAnotherDesktop", kEntry + "NotShowIn=KDE;\n", "GNOME", LoginItemStatus::enabled},
        StatusCase{"GnomeSwitchOff", kEntry + "X-GNOME-Autostart-enabled=false\n", std::nullopt, LoginItemStatus::requiresApproval},
        StatusCase{"GnomeSwitchOn", kEntry + "X-GNOME-Autostart-enabled=true\n", std::nullopt, LoginItemStatus::enabled}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// What stands at the user's entry's name.
enum class UserEntry { none, file, link, danglingLink };

// The entries the desktop chooses from: the user's, then one per system folder in the order of
// $XDG_CONFIG_DIRS. "@PROGRAM@" stands for the helper program's path, quoted for Exec.
struct Layers {
    // What stands at the user's name decides which other fields count; by default there is no user
    // entry at all.
    UserEntry user = UserEntry::none;
    // Used for file and link only; with none or danglingLink it is ignored.
    std::string userText;
    // One per system folder; absent: that folder has no entry. A text starting with "->" is put
    // there as a link to a file holding the rest.
    std::vector<std::optional<std::string>> system;
};

// Lays `layers` out in `session`'s folders; every file that a link points to lies in "targets".
void layOut(FakeSession& session, const Layers& layers) {
    // Takes the text by value and fills in the copy, so the shared constants such as kEntry keep
    // their marker for the next session, whose helper path may differ.
    const auto withProgram = [&](std::string text) {
        const std::string program = *quoteExecArgument(session.helperProgram.string());
        for (auto at = text.find("@PROGRAM@"); at != std::string::npos; at = text.find("@PROGRAM@")) text.replace(at, 9, program);
        return text;
    };
    // Lies outside the config folders, so nothing in it is found as an entry except through a
    // link.
    const fs::path targets = session.root() / "targets";
    fs::create_directories(targets);
    // create_symlink does not make missing parent folders, so the user's autostart folder has to
    // exist before the two link cases.
    fs::create_directories(session.userEntry().parent_path());
    switch (layers.user) {
    case UserEntry::none: break;
    case UserEntry::file: writeText(session.userEntry(), withProgram(layers.userText)); break;
    case UserEntry::link:
        writeText(targets / "user.desktop", withProgram(layers.userText));
        fs::create_symlink(targets / "user.desktop", session.userEntry());
        break;
    // Nothing creates missing.desktop. A switch that wrote through the link would bring it into
    // being, and untouchable() would then report one file more.
    case UserEntry::danglingLink: fs::create_symlink(targets / "missing.desktop", session.userEntry()); break;
    }
    std::string dirs;
    for (std::size_t i = 0; i < layers.system.size(); ++i) {
        const fs::path dir = session.root() / ("xdg-" + std::to_string(i));
        // Joins the folders in order of precedence: two layers give the paths ending in xdg-0 and
        // xdg-1 with one colon between them and none in front.
        dirs += (i == 0 ? "" : ":") + dir.string();
        fs::create_directories(dir / "autostart");
        // The folder still stays in the search list with an empty autostart folder, which tests
        // that the lookup goes on to the next one.
        if (!layers.system[i]) continue;
        const fs::path entry = dir / "autostart" / (kIdentifier + ".desktop");
        // The first two characters are only the mark for a link; substr(2) drops them before the
        // text is written to the target.
        if (layers.system[i]->starts_with("->")) {
            const fs::path target = targets / ("system-" + std::to_string(i) + ".desktop");
            writeText(target, withProgram(layers.system[i]->substr(2)));
            fs::create_symlink(target, entry);
        } else {
            writeText(entry, withProgram(*layers.system[i]));
        }
    }
    // No system folders given: the session's own, which is empty.
    session.env.set("XDG_CONFIG_DIRS", layers.system.empty() ? session.systemConfig.string() : dirs);
}

// The files that links point to and the system folders' entries: what switching must never write.
std::map<std::string, std::string> untouchable(const FakeSession& session) {
    // Keyed by path and sorted, so two snapshots compare equal whatever order the directory
    // iteration returns.
    std::map<std::string, std::string> files;
    // By default the iterator does not descend through links to folders, so each item is seen at
    // its own place in the tree.
    for (const auto& item : fs::recursive_directory_iterator(session.root())) {
        const std::string path = item.path().string();
        // Keeps what lies in the link targets and the numbered system folders. The user's entry
        // and the rest of the session fall outside, since switching is allowed to change them.
        if (path.find("/targets/") == std::string::npos && path.find("/xdg-") == std::string::npos) continue;
        // lstat describes a link itself rather than its target, so replacing a link by a regular
        // file with the same text still shows as a change.
        struct stat info{};
        ::lstat(item.path().c_str(), &info);
        // Folders are left out; only files and links are compared.
        if (S_ISDIR(info.st_mode)) continue;
        // The value joins the decimal mode, which includes the file type, to the content or the
        // link's target. A regular file with mode 0644 gives "33188/" and its text, a link with
        // mode 0777 gives "41471/" and the path it points to. A file that yields no text is
        // recorded as "-".
        files[path] = std::to_string(info.st_mode) + "/" +
                      (item.is_symlink() ? fs::read_symlink(item.path()).string() : readTextIfPresent(item.path()).value_or("-"));
    }
    return files;
}

struct LayeredCase {
    // Used as the test's name, under the same limits as StatusCase's name.
    const char* name;
    Layers layers;
    // Passed on as XDG_CURRENT_DESKTOP; it matters just for layers with an OnlyShowIn or NotShowIn
    // key.
    std::optional<std::string> currentDesktop;
    LoginItemStatus status;
};

void PrintTo(const LayeredCase& c, std::ostream* os) { *os << c.name; }

class AutostartLayers : public testing::TestWithParam<LayeredCase> {};

// The switch shows what the desktop would do at the next login.
TEST_P(AutostartLayers, StatusIsWhatTheDesktopWouldStart) {
    FakeSession session;
    session.env.set("XDG_CURRENT_DESKTOP", GetParam().currentDesktop);
    // Also points XDG_CONFIG_DIRS at the new folders, so it has to run before the status is asked
    // for.
    layOut(session, GetParam().layers);
    EXPECT_EQ(AutostartLoginItems(session.managerBundle).status(kIdentifier), GetParam().status);
}

// Hidden=true makes an entry count as deleted while its file still masks those of the same name in
// later folders.
const std::string kHidden = kEntry + "Hidden=true\n";
// Starts something other than the helper. It still counts as enabled, because the status goes by
// the entry's name and by whether its program can be found, not by which program that is.
const std::string kOtherProgram = "[Desktop Entry]\nType=Application\nName=x\nExec=/bin/true\n";

// The first folder that has the name decides, even when its entry starts nothing. In
// FirstSystemFolderMasksTheSecond xdg-0 holds the hidden entry and xdg-1 a working one; the search
// stops at xdg-0, so the result is notRegistered. In SystemEntryInTheSecondFolder xdg-0 has no
// file, the search goes on and xdg-1 gives enabled.
INSTANTIATE_TEST_SUITE_P(
    Cases, AutostartLayers,
    testing::Values(
        LayeredCase{"NoEntryAnywhere", {UserEntry::none, "", {std::nullopt}}, std::nullopt, LoginItemStatus::notRegistered},
        LayeredCase{"UserEntryIsALinkToAnEntry", {UserEntry::link, kEntry, {}}, std::nullopt, LoginItemStatus::enabled},
        LayeredCase{"UserEntryIsALinkToAHiddenEntry", {UserEntry::link, kHidden, {kEntry}}, std::nullopt, LoginItemStatus::notRegistered},
        LayeredCase{"UserEntryIsALinkToAnEntryForAnotherDesktop", {UserEntry::link, kEntry + "OnlyShowIn=KDE;\n", {}}, "GNOME",
                    LoginItemStatus::requiresApproval},
        LayeredCase{"UserEntryIsADanglingLink", {UserEntry::danglingLink, "", {}}, std::nullopt, LoginItemStatus::notRegistered},
        LayeredCase{"SystemEntryOnly", {UserEntry::none, "", {kEntry}}, std::nullopt, LoginItemStatus::enabled},
        LayeredCase{"SystemEntryOfAnotherProgramOfThatName", {UserEntry::none, "", {kOtherProgram}}, std::nullopt,
                    LoginItemStatus::enabled},
        LayeredCase{"SystemEntryIsALink", {UserEntry::none, "", {"->" + kEntry}}, std::nullopt, LoginItemStatus::enabled},
        LayeredCase{"SystemEntryInTheSecondFolder", {UserEntry::none, "", {std::nullopt, kEntry}}, std::nullopt,
                    LoginItemStatus::enabled},
        LayeredCase{"FirstSystemFolderMasksTheSecond", {UserEntry::none, "", {kHidden, kEntry}}, std::nullopt,
                    LoginItemStatus::notRegistered},
        LayeredCase{"SystemEntryHidden", {UserEntry::none, "", {kHidden}}, std::nullopt, LoginItemStatus::notRegistered},
        LayeredCase{"SystemEntryBroken", {UserEntry::none, "", {"[Desktop Entry]\nExec=\"/x\n"}}, std::nullopt,
                    LoginItemStatus::notRegistered},
        LayeredCase{"SystemEntryForAnotherDesktop", {UserEntry::none, "", {kEntry + "OnlyShowIn=KDE;\n"}}, "GNOME",
                    LoginItemStatus::requiresApproval},
        LayeredCase{"SystemEntryProgramMissing", {UserEntry::none, "", {"[Desktop Entry]\nName=x\nExec=/nonexistent/h\n"}},
                    std::nullopt, LoginItemStatus::notFound},
        LayeredCase{"HiddenUserEntryMasksTheSystemEntry", {UserEntry::file, kHidden, {kEntry}}, std::nullopt,
                    LoginItemStatus::notRegistered},
        LayeredCase{"UserEntryOverAHiddenSystemEntry", {UserEntry::file, kEntry, {kHidden}}, std::nullopt,
                    LoginItemStatus::enabled}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

struct SwitchCase {
    const char* name;
    Layers layers;
    // Selects both the call to make and the status expected after it.
    bool turnOn;
};

void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.name; }

// Instantiated, these tests run as the suite Cases/AutostartSwitch, apart from the plain test
// below that uses the same name without the prefix.
class AutostartSwitch : public testing::TestWithParam<SwitchCase> {};

// Turning the switch on or off from each state gets the state asked for, and writes neither through
// a link nor into a system folder.
TEST_P(AutostartSwitch, ReachesTheStateAskedForWritingOnlyTheUsersEntry) {
    FakeSession session;
    layOut(session, GetParam().layers);
    // Taken after layOut and before the switch, so any difference later comes from the switch
    // alone.
    const auto before = untouchable(session);
    const AutostartLoginItems items(session.managerBundle);
    // One object makes the change and then reports the status, so the second answer has to reflect
    // the files as they are now.
    const auto changed = GetParam().turnOn ? items.registerItem(kIdentifier) : items.unregisterItem(kIdentifier);
    ASSERT_TRUE(changed.hasValue()) << changed.error();
    // Off has to mean notRegistered. An entry that is merely suppressed would read as
    // requiresApproval and fail here.
    EXPECT_EQ(items.status(kIdentifier), GetParam().turnOn ? LoginItemStatus::enabled : LoginItemStatus::notRegistered);
    EXPECT_EQ(untouchable(session), before);
    // Whatever is left at the user's name is the user's own file, not a link.
    EXPECT_FALSE(fs::is_symlink(session.userEntry()));
}

// Turning off cannot just delete the user's entry when a system entry exists, since that one would
// then take effect; it has to be masked. Turning on needs an entry of the user's own wherever the
// system's is absent, hidden or meant for another desktop. NoSuchDesktop matches no real desktop,
// so that case holds whatever XDG_CURRENT_DESKTOP is, which this test does not set.
INSTANTIATE_TEST_SUITE_P(
    Cases, AutostartSwitch,
    testing::Values(
        SwitchCase{"OffOverAUserLink", {UserEntry::link, kEntry, {}}, false},
        SwitchCase{"OffOverAUserLinkAndASystemEntry", {UserEntry::link, kEntry, {kEntry}}, false},
        SwitchCase{"OffOverASystemEntryOnly", {UserEntry::none, "", {kEntry}}, false},
        SwitchCase{"OffOverASystemEntryInTheSecondFolder", {UserEntry::none, "", {std::nullopt, "->" + kEntry}}, false},
        SwitchCase{"OnOverAUserLinkToAHiddenEntry", {UserEntry::link, kHidden, {}}, true},
        SwitchCase{"OnOverADanglingUserLink", {UserEntry::danglingLink, "", {}}, true},
        SwitchCase{"OnOverAHiddenUserEntryMaskingASystemEntry", {UserEntry::file, kHidden, {kEntry}}, true},
        SwitchCase{"OnOverAHiddenSystemEntry", {UserEntry::none, "", {kHidden}}, true},
        SwitchCase{"OnOverASystemEntryForAnotherDesktop", {UserEntry::none, "", {kEntry + "OnlyShowIn=NoSuchDesktop;\n"}}, true}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// Over a system entry that starts the helper by itself, turning on takes the user's hiding entry
// away rather than writing a second one, and turning off writes Hidden=true.
TEST(AutostartSwitch, OverASystemEntryTogglesTheUsersHiddenEntry) {
    FakeSession session;
    layOut(session, {UserEntry::none, "", {kEntry}});
    const AutostartLoginItems items(session.managerBundle);
    ASSERT_TRUE(items.unregisterItem(kIdentifier).hasValue());
    // A missing file is read as empty text, which then fails one of the two checks below instead
    // of throwing on an empty optional.
    const auto hidden = parseDesktopEntry(readTextIfPresent(session.userEntry()).value_or(""));
    ASSERT_TRUE(hidden.has_value());
    EXPECT_EQ(hidden->boolean("Hidden"), true);
    EXPECT_EQ(items.status(kIdentifier), LoginItemStatus::notRegistered);
    ASSERT_TRUE(items.registerItem(kIdentifier).hasValue());
    // symlink_status does not follow links, so even a dangling link left at the user's name would
    // count as existing and fail the test.
    EXPECT_FALSE(fs::exists(fs::symlink_status(session.userEntry())));
    // With the user's file gone, this answer can only come from the system entry.
    EXPECT_EQ(items.status(kIdentifier), LoginItemStatus::enabled);
}

TEST(AutostartRegister, WritesAQuotedEntryForAHelperPathWithASpace) {
    FakeSession session;
    // A precondition on the fake session: without a space in the path, the quoting checks below
    // would pass even for an unquoted Exec.
    ASSERT_NE(session.helperProgram.string().find(' '), std::string::npos);
    const AutostartLoginItems items(session.managerBundle);
    // The folder must be absent at the start, so that registering is shown to create it.
    ASSERT_FALSE(fs::exists(session.configHome / "autostart"));

    ASSERT_TRUE(items.registerItem(kIdentifier).hasValue());
    EXPECT_EQ(items.status(kIdentifier), LoginItemStatus::enabled);
    const auto text = readTextIfPresent(session.userEntry());
    ASSERT_TRUE(text.has_value());
    const auto entry = parseDesktopEntry(*text);
    ASSERT_TRUE(entry.has_value()) << *text;
    EXPECT_EQ(entry->string("Type"), "Application");
    EXPECT_EQ(entry->string("Name"), "OrrerySMCHelper");
    // parseExec splits the command into words and undoes the quoting. An unquoted path with a
    // space would come back as two words, so getting exactly one proves the quoting.
    EXPECT_EQ(parseExec(*entry->string("Exec")), (std::vector<std::string>{session.helperProgram.string()}));
    // TryExec is a plain path and not a command line, so it is compared as it stands, without Exec
    // quoting.
    EXPECT_EQ(entry->string("TryExec"), session.helperProgram.string());
    EXPECT_EQ(entry->boolean("NoDisplay"), true);
    // With neither key present, nothing in the entry switches it off.
    EXPECT_FALSE(entry->has("X-GNOME-Autostart-enabled"));
    EXPECT_FALSE(entry->has("Hidden"));
    // Only the entry: no temporary file left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(session.configHome / "autostart"), fs::directory_iterator()), 1);
    // The entry names a program that runs at login, so other users must not be able to change it.
    EXPECT_EQ(fs::status(session.userEntry()).permissions() & fs::perms::others_write, fs::perms::none);
}

TEST(AutostartRegister, ReplacesAHiddenOrBrokenEntry) {
    // In turn a hidden entry, one with an unclosed Exec quote and bytes that are not UTF-8.
    // Registering must not depend on being able to parse what it replaces.
    for (const std::string& old : {std::string("[Desktop Entry]\nType=Application\nName=x\nHidden=true\n"),
                                  std::string("[Desktop Entry]\nExec=\"/x\n"), std::string("\xff\xfe")}) {
        FakeSession session;
        writeText(session.userEntry(), old);
        const AutostartLoginItems items(session.managerBundle);
        EXPECT_TRUE(items.registerItem(kIdentifier).hasValue());
        EXPECT_EQ(items.status(kIdentifier), LoginItemStatus::enabled);
    }
}

TEST(AutostartRegister, UsesHomeConfigWhenXdgConfigHomeIsUnsetOrRelative) {
    // Absent unsets the variable. A relative value counts as unset too, since the XDG base
    // directory rules have relative paths ignored.
    for (const std::optional<std::string>& configHome : {std::optional<std::string>(), std::optional<std::string>("relative/cfg")}) {
        FakeSession session;
        session.env.set("XDG_CONFIG_HOME", configHome);
        const AutostartLoginItems items(session.managerBundle);
        ASSERT_TRUE(items.registerItem(kIdentifier).hasValue());
        EXPECT_TRUE(fs::exists(session.root() / "home" / ".config" / "autostart" / (kIdentifier + ".desktop")));
        // Resolved against the test's working directory: a relative value taken at its word would
        // have created the folder here.
        EXPECT_FALSE(fs::exists("relative"));
    }
}

TEST(AutostartRegister, FailsWithoutAHelperOrWithAnIdentifierThatLeavesTheFolder) {
    FakeSession session;
    // Covers all the failing calls below, so none of them may leave even an empty folder behind.
    const auto before = session.snapshot();
    EXPECT_FALSE(AutostartLoginItems(std::nullopt).registerItem(kIdentifier).hasValue());
    // Nothing creates this bundle, so a path alone is not enough; the helper has to be found
    // inside it.
    EXPECT_FALSE(AutostartLoginItems(session.root() / "Elsewhere.app").registerItem(kIdentifier).hasValue());
    // The identifier becomes a file name. "../evil" would land one level above the autostart
    // folder, "a/b" in a subfolder, and the last two would give names that start with a dot:
    // ".hidden.desktop" and ".desktop".
    for (const std::string identifier : {"../evil", "a/b", ".hidden", ""})
        EXPECT_FALSE(AutostartLoginItems(session.managerBundle).registerItem(identifier).hasValue()) << identifier;
    EXPECT_EQ(session.snapshot(), before);
}

// The ways the autostart folder cannot be written. Register fails, the status stays off and
// nothing in the tree changes.
struct UnwritableCase {
    const char* name;
    // Runs on a fresh session before the snapshot, so the obstacle itself is not counted as a
    // change.
    std::function<void(FakeSession&)> prepare;
    // True where the obstacle is only a permission bit, which root passes by; such a case is
    // skipped for root.
    bool needsPermissionChecks;
};

void PrintTo(const UnwritableCase& c, std::ostream* os) { *os << c.name; }

class AutostartUnwritable : public testing::TestWithParam<UnwritableCase> {};

TEST_P(AutostartUnwritable, RegisterFailsAndTouchesNothing) {
    if (GetParam().needsPermissionChecks && ::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
    FakeSession session;
    GetParam().prepare(session);
    const auto before = session.snapshot();
    const AutostartLoginItems items(session.managerBundle);
    EXPECT_FALSE(items.registerItem(kIdentifier).hasValue());
    // The obstacle must read as no entry, also where the autostart folder is a plain file.
    EXPECT_EQ(items.status(kIdentifier), LoginItemStatus::notRegistered);
    EXPECT_EQ(session.snapshot(), before);
}

// The /proc case needs no permission checks because that file system refuses new folders even to
// root, and a plain file in the folder's place stops root as well.
INSTANTIATE_TEST_SUITE_P(
    Cases, AutostartUnwritable,
    testing::Values(
        UnwritableCase{"AutostartIsAFile", [](FakeSession& s) { writeText(s.configHome / "autostart", "not a folder"); }, false},
        UnwritableCase{"ConfigHomeCannotBeCreated",
                       [](FakeSession& s) { s.env.set("XDG_CONFIG_HOME", "/proc/orrery-no-such-folder/config"); }, false},
        UnwritableCase{"ReadOnlyAutostartFolder",
                       [](FakeSession& s) {
                           fs::create_directories(s.configHome / "autostart");
                           // Read and search stay allowed but creating or renaming a file inside
                           // does not. The folder stays empty, so deleting it later needs write
                           // permission on its parent only.
                           fs::permissions(s.configHome / "autostart", fs::perms(0555));
                       },
                       true}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(AutostartUnregister, DeletesTheUserEntryAndLeavesOtherEntries) {
    FakeSession session;
    const AutostartLoginItems items(session.managerBundle);
    // A neighbour in the same folder, to show that unregistering removes one file and not the
    // folder or its other contents.
    writeText(session.configHome / "autostart" / "other.desktop", "[Desktop Entry]\nName=other\n");
    ASSERT_TRUE(items.registerItem(kIdentifier).hasValue());
    ASSERT_TRUE(items.unregisterItem(kIdentifier).hasValue());
    // No system entry has this name, so the file is deleted rather than rewritten as hidden.
    EXPECT_FALSE(fs::exists(session.userEntry()));
    EXPECT_TRUE(fs::exists(session.configHome / "autostart" / "other.desktop"));
    EXPECT_EQ(items.status(kIdentifier), LoginItemStatus::notRegistered);
    // Nothing to remove is no failure.
    EXPECT_TRUE(items.unregisterItem(kIdentifier).hasValue());
}

TEST(AutostartUnregister, HidesASystemEntryOfTheSameNameInsteadOfSwitchingItOff) {
    FakeSession session;
    const fs::path secondDir = session.root() / "vendor-xdg";
    // Three items: a relative one, which is to be ignored, the session's own folder without an
    // entry, and the folder that holds one. The system entry is found only if the search passes
    // over the first two.
    session.env.set("XDG_CONFIG_DIRS", "relative:" + session.systemConfig.string() + ":" + secondDir.string());
    const fs::path systemEntry = secondDir / "autostart" / (kIdentifier + ".desktop");
    const std::string systemText = "[Desktop Entry]\nType=Application\nName=x\nExec=/bin/true\n";
    writeText(systemEntry, systemText);
    const AutostartLoginItems items(session.managerBundle);
    // Registering first means that the unregister below starts from an enabled state.
    ASSERT_TRUE(items.registerItem(kIdentifier).hasValue());

    ASSERT_TRUE(items.unregisterItem(kIdentifier).hasValue());
    EXPECT_EQ(items.status(kIdentifier), LoginItemStatus::notRegistered);
    // Deleting the user's file would let the system entry start its program again, so a file
    // marked as hidden has to remain.
    const auto entry = parseDesktopEntry(readTextIfPresent(session.userEntry()).value_or(""));
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->boolean("Hidden"), true);
    EXPECT_FALSE(entry->has("X-GNOME-Autostart-enabled"));
    // The system file must come through both calls byte for byte.
    EXPECT_EQ(readTextIfPresent(systemEntry), systemText);
}

TEST(AutostartUnregister, AFolderThatCannotBeWrittenKeepsTheEntry) {
    FakeSession session;
    const AutostartLoginItems items(session.managerBundle);
    ASSERT_TRUE(items.registerItem(kIdentifier).hasValue());
    // Hiding needs a write: a system entry whose user folder is replaced by a file cannot be hidden.
    writeText(session.systemConfig / "autostart" / (kIdentifier + ".desktop"), "[Desktop Entry]\nName=x\n");
    // Any folder below this path is impossible because the path is a regular file. The object was
    // made before the change, so the test also relies on the environment being read at each call
    // and not kept from construction.
    session.env.set("XDG_CONFIG_HOME", (session.root() / "file-not-folder").string());
    writeText(session.root() / "file-not-folder", "x");
    EXPECT_FALSE(items.unregisterItem(kIdentifier).hasValue());
    // Back to the real folder, to see whether the failed call harmed the entry there. The system
    // entry has no Exec and could not read as enabled, so the status below comes from the user's
    // file.
    session.env.set("XDG_CONFIG_HOME", session.configHome.string());
    EXPECT_EQ(items.status(kIdentifier), LoginItemStatus::enabled);
}

// A fake PATH with recording stand-ins for the desktops' settings programs and xdg-open.
class SettingsPage : public testing::Test {
protected:
    // Only the paths are set here; each test decides which programs exist, and with none installed
    // the PATH finds nothing.
    void SetUp() override {
        bin_ = session_.root() / "bin";
        record_ = session_.root() / "record";
        // The leading folder stands for one without the program: the search goes on past it.
        session_.env.set("PATH", (session_.root() / "empty").string() + ":" + bin_.string());
    }

    // A stand-in that records its arguments, its session and its parent, then lingers so the
    // test can see it running on its own.
    void install(const std::string& program) {
        // The script writes its own base name, then one argument per line, then field 6 of its
        // stat file, which is its session id. It writes to a temporary name and renames it, so a
        // reader never sees half a record. cut and mv have absolute paths because PATH holds only
        // the fake folders. Splitting at spaces works while the program's name contains none, as
        // that name is field 2.
        writeText(bin_ / program,
                  "#!/bin/sh\n"
                  "{ printf '%s\\n' \"${0##*/}\" \"$@\"; /usr/bin/cut -d' ' -f6 /proc/$$/stat; } > '" + record_.string() + ".tmp'\n"
                  "/usr/bin/mv '" + record_.string() + ".tmp' '" + record_.string() + "'\n",
                  fs::perms(0755));
    }

    // The recorded lines once the stand-in has run: program, arguments..., session id.
    std::vector<std::string> recorded() {
        // The program runs on its own after openSettings returns, so its record has to be waited
        // for. If it never appears, the stream fails to open and the empty result fails the
        // caller's size check.
        test::waitUntil([&] { return fs::exists(record_); }, 20);
        std::vector<std::string> lines;
        std::ifstream in(record_);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    FakeSession session_;
    fs::path bin_;
    fs::path record_;
};

TEST_F(SettingsPage, StartsTheDesktopsPageDetachedWithItsArguments) {
    struct Case {
        std::string desktop;
        std::vector<std::string> installed;
        // The program's name and its arguments as recorded, without the session id that follows
        // them.
        std::vector<std::string> started;
    };
    // Where several programs are installed, the expected one shows the order of preference:
    // systemsettings before kcmshell5, gnome-session-properties before gnome-tweaks, and a
    // desktop's own page before xdg-open. A page that belongs to another desktop is passed over
    // even when it is the only one there.
    const std::vector<Case> cases = {
        {"KDE", {"systemsettings", "kcmshell5"}, {"systemsettings", "kcm_autostart"}},
        {"KDE", {"kcmshell5"}, {"kcmshell5", "kcm_autostart"}},
        {"ubuntu:GNOME", {"gnome-session-properties", "gnome-tweaks"}, {"gnome-session-properties"}},
        {"GNOME", {"gnome-tweaks"}, {"gnome-tweaks"}},
        {"XFCE", {"xfce4-session-settings"}, {"xfce4-session-settings"}},
        {"MATE", {"mate-session-properties"}, {"mate-session-properties"}},
        {"LXQt", {"lxqt-config-session", "xdg-open"}, {"lxqt-config-session"}},
        // No page for this desktop, or none installed: the autostart folder in the default handler.
        {"X-Cinnamon", {"xdg-open", "gnome-tweaks"}, {"xdg-open", (session_.configHome / "autostart").string()}},
        {"GNOME", {"xdg-open", "xfce4-session-settings"}, {"xdg-open", (session_.configHome / "autostart").string()}},
    };
    // One object serves all the cases, so the desktop and the installed programs have to be looked
    // up at each call.
    const AutostartLoginItems items(session_.managerBundle);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.desktop + " -> " + c.started.front());
        fs::remove_all(bin_);
        // A record left from the previous case would end the wait at once and be compared with the
        // wrong program.
        fs::remove(record_);
        for (const auto& program : c.installed) install(program);
        session_.env.set("XDG_CURRENT_DESKTOP", c.desktop);

        const auto opened = items.openSettings();
        ASSERT_TRUE(opened.hasValue()) << opened.error();
        auto lines = recorded();
        // One line more than the program and its arguments, for the session id. The check has to
        // stop the test on failure, because back() on an empty vector is undefined.
        ASSERT_EQ(lines.size(), c.started.size() + 1);
        const std::string sessionId = lines.back();
        lines.pop_back();
        EXPECT_EQ(lines, c.started);
        EXPECT_NE(sessionId, std::to_string(::getsid(0)));  // a session of its own
        // Nothing is left for this process to reap: the program was handed to init.
        errno = 0;
        // A child still running would give 0 and a finished one its process id; -1 with ECHILD
        // means that this process has no children at all.
        EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD);
    }
}

// SetUp's PATH holds no program and none is installed, so even the last resort is missing, and the
// error has to name it.
TEST_F(SettingsPage, NothingToStartIsAFailure) {
    session_.env.set("XDG_CURRENT_DESKTOP", "KDE");
    const auto opened = AutostartLoginItems(session_.managerBundle).openSettings();
    ASSERT_FALSE(opened.hasValue());
    EXPECT_NE(opened.error().find("xdg-open"), std::string::npos) << opened.error();
    errno = 0;
    // The failing path must not leave a child behind either.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

// Reads one double-quoted ExecStart argument the way systemd writes it.
std::optional<std::string> unquoteSystemdWord(std::string_view word) {
    // A word without surrounding quotes is returned as it is, so both forms can be compared with
    // the plain path. The result is never empty in the optional sense.
    if (word.size() < 2 || word.front() != '"' || word.back() != '"') return std::string(word);
    std::string out;
    for (std::size_t i = 1; i + 1 < word.size(); ++i) {
        // Drops a backslash and takes the next character literally; the bound keeps the closing
        // quote from being taken for that character. For the six characters "a\"b" the backslash
        // at index 2 is skipped, the quote at 3 is kept, and the result is a"b.
        if (word[i] == '\\' && i + 2 < word.size()) ++i;
        out += word[i];
    }
    return out;
}

TEST(AutostartGenerator, AcceptsTheEntryWrittenForAPathWithASpace) {
    const fs::path generator = "/usr/lib/systemd/user-generators/systemd-xdg-autostart-generator";
    // A missing generator fails the test rather than skipping it, so the machine that runs the
    // tests needs systemd installed.
    ASSERT_TRUE(fs::exists(generator)) << "the systemd package provides it";
    FakeSession session("Program Files");
    ASSERT_TRUE(AutostartLoginItems(session.managerBundle).registerItem(kIdentifier).hasValue());

    const fs::path out = session.root() / "generated";
    fs::create_directories(out);
    // A generator takes three output folders, for normal, early and late units. All three are the
    // same here, so the unit is found whichever one is used.
    const auto run = test::runToEnd(generator, {out.string(), out.string(), out.string()},
                                    {{"XDG_CONFIG_HOME", session.configHome.string()},
                                     {"XDG_CONFIG_DIRS", session.systemConfig.string()}});
    ASSERT_EQ(run.exitStatus, 0) << run.standardError;
    // The expected name holds as long as the identifier has no character that systemd escapes in
    // unit names.
    const auto unit = readTextIfPresent(out / ("app-" + kIdentifier + "@autostart.service"));
    ASSERT_TRUE(unit.has_value()) << run.standardError;
    // Being wanted by this target is what gets the unit started at login. exists() follows the
    // link, so it has to lead to a real unit too.
    EXPECT_TRUE(fs::exists(out / "xdg-desktop-autostart.target.wants" / ("app-" + kIdentifier + "@autostart.service")));
    // The leading newline ties the match to the start of a line; the 11 below is the length of the
    // searched text, newline included.
    const auto line = unit->find("\nExecStart=");
    ASSERT_NE(line, std::string::npos) << *unit;
    // Only a view into the unit's text, which has to stay alive until the comparison at the end.
    std::string_view exec = std::string_view(*unit).substr(line + 11);
    exec = exec.substr(0, exec.find('\n'));
    // Prefixes: ':' turns off environment expansion, '-' ignores the exit status.
    while (!exec.empty() && (exec.front() == ':' || exec.front() == '-')) exec.remove_prefix(1);
    // The whole rest of the line is taken as one word, so a path split at its space or an added
    // argument would fail here.
    EXPECT_EQ(unquoteSystemdWord(exec), session.helperProgram.string()) << *unit;
}

TEST(LoginItemsVersionTest, FollowsTheBuildOption) {
    // Has to hold in both directions: the service is reported exactly when the build was
    // configured with "autostart".
    EXPECT_EQ(loginItems().hasLoginItemService(), std::string_view(ORRERY_LOGIN_ITEMS_CONFIGURED) == "autostart");
}

// The platform's login items pass the mechanisms' reasons on. This test program runs from no
// bundle, so registering has nothing to register.
TEST(LinuxLoginItems, PassTheReasonsOn) {
    // Gives this test a config folder of its own, though the calls go through the shared
    // loginItems() object.
    FakeSession session;
    const auto registered = loginItems().registerLoginItem(kIdentifier);
    ASSERT_FALSE(registered.hasValue());
    EXPECT_EQ(registered.error(), "the program does not run from its bundle");
    // The failed registration must not leave an entry that reads as present.
    EXPECT_EQ(loginItems().loginItemStatus(kIdentifier), LoginItemStatus::notRegistered);

    // A missing entry would count as nothing to remove and succeed. With a file in the folder's
    // place the removal itself goes wrong, and that must be reported.
    writeText(session.configHome / "autostart", "a file where the folder should be");
    const auto unregistered = loginItems().unregisterLoginItem(kIdentifier);
    ASSERT_FALSE(unregistered.hasValue());
    EXPECT_NE(unregistered.error().find("cannot remove"), std::string::npos) << unregistered.error();

    // This path is never created, so the refusal has to come with a reason of its own instead of
    // the one about the running program.
    const auto bundle = loginItems().registerApplicationBundle(session.root() / "NotAHelper");
    ASSERT_FALSE(bundle.hasValue());
    EXPECT_NE(bundle.error().find("not a helper bundle"), std::string::npos) << bundle.error();
}

}  // namespace
}  // namespace orrery::platform
