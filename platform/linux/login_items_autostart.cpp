// The helper's XDG autostart entry: its status, writing it, removing or hiding it, and starting the
// desktop's settings page for applications started at login.
//
// The status is read as the desktop reads it: the user's entry when anything is at its name (a link
// is followed to read it), else the entry of the first system folder ($XDG_CONFIG_DIRS) that has
// one. An entry that cannot be read whole counts as not registered. Writing never goes through a
// link: it goes through a temporary file in the autostart folder renamed over the entry's name, so
// a failed write leaves the previous entry (or none) in place and touches nothing outside that
// folder. Programs are started with an argument vector, never through a shell, in a session of
// their own, and are not waited for.
#include "platform/linux/login_items_linux.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "platform/bundle.h"
#include "platform/files.h"
#include "platform/linux/desktop_entry.h"

extern char** environ;

namespace orrery::platform {

namespace fs = std::filesystem;

namespace {

// An autostart entry is a few hundred bytes.
constexpr std::size_t kEntryMaxBytes = 64 * 1024;

std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    while (!text.empty()) {
        const auto end = text.find(separator);
        if (end != 0) parts.emplace_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return parts;
}

// The identifier becomes a file name: it must not leave the folder or hide the file.
bool isFileNameIdentifier(std::string_view identifier) {
    return !identifier.empty() && identifier.front() != '.' && identifier.find('/') == std::string_view::npos &&
           identifier.find('\0') == std::string_view::npos;
}

bool isExecutableFile(const fs::path& path) {
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string entryName(const std::string& identifier) { return identifier + ".desktop"; }

std::optional<fs::path> userEntryPath(const XdgConfig& xdg, const std::string& identifier) {
    if (!xdg.configHome || !isFileNameIdentifier(identifier)) return std::nullopt;
    return *xdg.configHome / "autostart" / entryName(identifier);
}

bool isPresent(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// The entry of the same name in the first system folder that has one.
std::optional<fs::path> systemEntryPath(const XdgConfig& xdg, const std::string& identifier) {
    if (!isFileNameIdentifier(identifier)) return std::nullopt;
    for (const auto& dir : xdg.configDirs) {
        fs::path path = dir / "autostart" / entryName(identifier);
        if (isPresent(path)) return path;
    }
    return std::nullopt;
}

// The entry the desktop goes by: the user's masks the system folders' whatever it holds.
std::optional<fs::path> effectiveEntryPath(const XdgConfig& xdg, const std::string& identifier) {
    if (auto user = userEntryPath(xdg, identifier); user && isPresent(*user)) return user;
    return systemEntryPath(xdg, identifier);
}

// The entry's text, through a link as the desktop reads it: only writing must never follow one.
std::optional<std::string> readEntry(const fs::path& path) {
    std::error_code ec;
    const fs::path resolved = fs::canonical(path, ec);
    if (ec) return std::nullopt;
    return readFile(resolved, kEntryMaxBytes);
}

// Whether this desktop starts an entry, by its OnlyShowIn, NotShowIn and GNOME's own switch.
bool startedByThisDesktop(const DesktopEntry& entry, const std::vector<std::string>& desktops) {
    if (entry.boolean("X-GNOME-Autostart-enabled") == false) return false;
    const auto contains = [](const std::vector<std::string>& list, const std::string& name) {
        for (const auto& item : list)
            if (item == name) return true;
        return false;
    };
    if (const auto notShownIn = entry.stringList("NotShowIn")) {
        for (const auto& desktop : desktops)
            if (contains(*notShownIn, desktop)) return false;
    }
    if (const auto onlyShownIn = entry.stringList("OnlyShowIn")) {
        for (const auto& desktop : desktops)
            if (contains(*onlyShownIn, desktop)) return true;
        return false;
    }
    return true;
}

// Whether the desktop starts the entry at `path`, as the login-item status says it.
LoginItemStatus entryStatus(const fs::path& path, const XdgConfig& xdg) {
    const auto text = readEntry(path);
    if (!text) return LoginItemStatus::notRegistered;
    const auto entry = parseDesktopEntry(*text);
    if (!entry) return LoginItemStatus::notRegistered;
    const auto hidden = entry->boolean("Hidden");
    if (hidden != false && entry->has("Hidden")) return LoginItemStatus::notRegistered;  // true, or unreadable
    const auto exec = entry->string("Exec");
    const auto arguments = exec ? parseExec(*exec) : std::nullopt;
    if (!arguments) return LoginItemStatus::notRegistered;
    const auto program = findProgramPath(arguments->front());
    if (!program || !isExecutableFile(*program)) return LoginItemStatus::notFound;
    if (const auto tryExec = entry->string("TryExec")) {
        const auto tried = findProgramPath(*tryExec);
        if (!tried || !isExecutableFile(*tried)) return LoginItemStatus::notFound;
    }
    if (!startedByThisDesktop(*entry, xdg.currentDesktops)) return LoginItemStatus::requiresApproval;
    return LoginItemStatus::enabled;
}

Expected<void> writeEntry(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& keys) {
    const auto text = formatDesktopEntry(keys);
    if (!text) return unexpected("the entry cannot be written as a desktop entry");
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return unexpected("cannot create " + path.parent_path().string() + ": " + ec.message());
    return writeFileAtomically(path, *text, 0644);
}

// Removes the user's entry (a link itself, never what it points to); nothing there is no failure.
Expected<void> removeUserEntry(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
    if (ec) return unexpected("cannot remove " + path.string() + ": " + ec.message());
    return {};
}

// Starts `argv` (argv[0] a path) in a new session, detached: an intermediate child starts it and
// ends at once, so the program is adopted by init (or the session's subreaper) and this process
// has no child left to reap. A program that cannot be executed is not seen here: it ends in the
// detached child.
Expected<void> spawnDetached(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const std::string failure = "cannot start " + argv.front();
    // Everything the children use is prepared before fork: they may only call async-signal-safe
    // functions.
    const pid_t child = ::fork();
    if (child < 0) return unexpected(failure + ": " + std::system_category().message(errno));
    if (child == 0) {
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
        const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (null >= 0) ::dup2(null, STDIN_FILENO);
        ::close_range(3, ~0u, CLOSE_RANGE_CLOEXEC);
        ::execve(args[0], args.data(), environ);
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return unexpected(failure + ": " + std::system_category().message(errno));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return unexpected(failure + ": no process could be made");
    return {};
}

struct SettingsCommand {
    std::string_view desktop;
    std::vector<std::string> argv;
};

// The startup-applications page of each desktop, in order of preference.
const std::vector<SettingsCommand>& settingsCommands() {
    static const std::vector<SettingsCommand> commands = {
        {"KDE", {"systemsettings", "kcm_autostart"}},
        {"KDE", {"kcmshell5", "kcm_autostart"}},
        {"GNOME", {"gnome-session-properties"}},
        {"GNOME", {"gnome-tweaks"}},
        {"XFCE", {"xfce4-session-settings"}},
        {"MATE", {"mate-session-properties"}},
        {"LXQt", {"lxqt-config-session"}},
    };
    return commands;
}

}  // namespace

XdgConfig xdgConfigFromEnvironment() {
    XdgConfig xdg;
    if (auto home = environment("XDG_CONFIG_HOME"); home && fs::path(*home).is_absolute()) {
        xdg.configHome = fs::path(*home);
    } else if (auto userHome = environment("HOME"); userHome && fs::path(*userHome).is_absolute()) {
        xdg.configHome = fs::path(*userHome) / ".config";
    }
    if (auto dirs = environment("XDG_CONFIG_DIRS")) {
        for (auto& dir : split(*dirs, ':'))
            if (fs::path(dir).is_absolute()) xdg.configDirs.emplace_back(dir);
    }
    if (xdg.configDirs.empty()) xdg.configDirs.emplace_back("/etc/xdg");
    if (auto desktops = environment("XDG_CURRENT_DESKTOP")) xdg.currentDesktops = split(*desktops, ':');
    return xdg;
}

std::optional<fs::path> helperExecutablePath(const fs::path& managerBundle, std::string_view identifier) {
    if (!isFileNameIdentifier(identifier)) return std::nullopt;
    const Bundle helper(managerBundle / "Contents" / "Library" / "LoginItems" / (std::string(identifier) + ".app"));
    return helper.executablePath();
}

std::optional<fs::path> findProgramPath(std::string_view name) {
    if (name.empty()) return std::nullopt;
    if (name.find('/') != std::string_view::npos) return fs::path(name);
    const auto path = environment("PATH");
    for (const auto& dir : split(path.value_or("/usr/local/bin:/usr/bin:/bin"), ':')) {
        fs::path candidate = fs::path(dir) / name;
        if (isExecutableFile(candidate)) return candidate;
    }
    return std::nullopt;
}

AutostartLoginItems::AutostartLoginItems(std::optional<fs::path> managerBundle)
    : managerBundle_(std::move(managerBundle)) {}

LoginItemStatus AutostartLoginItems::status(const std::string& identifier) const {
    const XdgConfig xdg = xdgConfigFromEnvironment();
    const auto path = effectiveEntryPath(xdg, identifier);
    if (!path) return LoginItemStatus::notRegistered;
    return entryStatus(*path, xdg);
}

Expected<void> AutostartLoginItems::registerItem(const std::string& identifier) const {
    const XdgConfig xdg = xdgConfigFromEnvironment();
    const auto path = userEntryPath(xdg, identifier);
    if (!path) return unexpected("no configuration folder for " + identifier);
    // A system entry that starts the helper by itself only needs the user's entry (one that hides
    // it, say) out of its way.
    if (const auto system = systemEntryPath(xdg, identifier); system && entryStatus(*system, xdg) == LoginItemStatus::enabled)
        return removeUserEntry(*path);
    if (!managerBundle_) return unexpected("the program does not run from its bundle");
    const auto program = helperExecutablePath(*managerBundle_, identifier);
    if (!program || !program->is_absolute()) return unexpected("no helper program in " + managerBundle_->string());
    const auto exec = quoteExecArgument(program->string());
    if (!exec) return unexpected("the helper's path cannot be written on an Exec line: " + program->string());
    return writeEntry(*path, {{"Type", "Application"},
                              {"Name", program->filename().string()},
                              {"Exec", *exec},
                              {"TryExec", program->string()},
                              {"NoDisplay", "true"}});
}

Expected<void> AutostartLoginItems::unregisterItem(const std::string& identifier) const {
    const XdgConfig xdg = xdgConfigFromEnvironment();
    const auto path = userEntryPath(xdg, identifier);
    if (!path) return unexpected("no configuration folder for " + identifier);
    // An entry of the same name in a system folder would start the helper again once the user's
    // entry is gone: only a hidden user entry masks it.
    if (systemEntryPath(xdg, identifier))
        return writeEntry(*path, {{"Type", "Application"}, {"Name", identifier}, {"Hidden", "true"}});
    return removeUserEntry(*path);
}

Expected<void> AutostartLoginItems::openSettings() const {
    const XdgConfig xdg = xdgConfigFromEnvironment();
    for (const auto& desktop : xdg.currentDesktops) {
        for (const auto& command : settingsCommands()) {
            if (command.desktop != desktop) continue;
            if (auto program = findProgramPath(command.argv.front())) {
                auto argv = command.argv;
                argv.front() = program->string();
                return spawnDetached(argv);
            }
        }
    }
    if (!xdg.configHome) return unexpected("no startup-applications settings found, and no configuration folder to open");
    const auto opener = findProgramPath("xdg-open");
    if (!opener) return unexpected("no startup-applications settings found, and no xdg-open to open the autostart folder");
    const fs::path folder = *xdg.configHome / "autostart";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return unexpected("cannot create " + folder.string() + ": " + ec.message());
    return spawnDetached({opener->string(), folder.string()});
}

}  // namespace orrery::platform
