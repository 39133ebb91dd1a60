// The two Linux mechanisms behind the login items.
//
// Autostart (the modern branch): the helper is started at login by an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/<identifier>.desktop. The locations are read from the environment on
// every call. A failure leaves the entry as it was; the status read afterwards tells the caller.
//
// Systemd (the legacy branch): the helper is a unit of the systemd user manager, reached on the
// session bus. Every call is bounded by a short timeout, so a manager that is missing or does not
// answer makes the operation fail instead of blocking the caller.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/expected.h"
#include "platform/login_items.h"

namespace orrery::platform {

// The XDG base directories that the login items use.
struct XdgConfig {
    // $XDG_CONFIG_HOME, else $HOME/.config; absent when neither is an absolute path.
    std::optional<std::filesystem::path> configHome;
    // $XDG_CONFIG_DIRS (absolute entries only), else /etc/xdg.
    std::vector<std::filesystem::path> configDirs;
    // $XDG_CURRENT_DESKTOP split at ':'.
    std::vector<std::string> currentDesktops;
};
XdgConfig xdgConfigFromEnvironment();

// The helper's program inside the manager bundle:
// <managerBundle>/Contents/Library/LoginItems/<identifier>.app, executable named by its
// Info.plist. Absent when the identifier cannot name a bundle or the Info.plist names no program.
std::optional<std::filesystem::path> helperExecutablePath(const std::filesystem::path& managerBundle,
                                                      std::string_view identifier);

// `name` when it holds a '/', else the first executable file of that name in $PATH.
std::optional<std::filesystem::path> findProgramPath(std::string_view name);

class AutostartLoginItems {
public:
    // `managerBundle`: the bundle holding the helper; absent when the program runs outside one,
    // in which case nothing can be registered.
    explicit AutostartLoginItems(std::optional<std::filesystem::path> managerBundle);

    // What the desktop would do at the next login: the user's entry decides when anything is at its
    // name (read through a link), else the first system folder's entry of that name.
    [[nodiscard]] LoginItemStatus status(const std::string& identifier) const;
    // Turning on writes the user's entry, or only removes it when a system entry starts the helper
    // by itself; turning off removes it, or writes one with Hidden=true over a system entry.
    // Neither writes through a link.
    Expected<void> registerItem(const std::string& identifier) const;
    Expected<void> unregisterItem(const std::string& identifier) const;
    // Starts the desktop's page of applications started at login, detached; without one, opens
    // the autostart folder with the desktop's default handler. Fails when nothing could be started.
    Expected<void> openSettings() const;

private:
    std::optional<std::filesystem::path> managerBundle_;
};

// One unit file for the helper: a D-Bus service started with the user's session.
// Absent when `executable` cannot be written on an ExecStart line (see quoteSystemdExecutable).
std::optional<std::string> systemdUnitText(std::string_view identifier, const std::filesystem::path& executable);

// The program of an ExecStart line, double-quoted so that systemd runs that path whatever it holds:
// '%' doubled (specifiers are resolved before the line is split; '$' is never expanded in the
// program). Absent for a path systemd refuses as a program (one holding '"', '\'' or '\\'), one
// that is not UTF-8, or one holding a control character.
std::optional<std::string> quoteSystemdExecutable(std::string_view argument);

// The session bus's activation file for the helper: the bus runs `executable` when a client calls
// `identifier` and nobody owns it, or asks the systemd user manager for <identifier>.service where
// the bus hands activation to it. Absent under the same conditions as systemdUnitText.
std::optional<std::string> dbusServiceFileText(std::string_view identifier, const std::filesystem::path& executable);

// The program of a D-Bus service file's Exec line, double-quoted as the bus's shell-like splitting
// reads it back: '"', '\\', '$' and '`' escaped. Absent for a path that is not UTF-8 or holds a
// control character.
std::optional<std::string> quoteDBusExec(std::string_view argument);

// Whether a unit of ListUnits counts as a loaded job: running or on its way up, and not being
// stopped. A unit the manager merely remembers (inactive, failed) does not.
bool countsAsLoadedJob(std::string_view activeState, std::string_view pendingJobType);

class SystemdLoginItems {
public:
    explicit SystemdLoginItems(std::chrono::milliseconds callTimeout = std::chrono::seconds(3));

    [[nodiscard]] std::optional<std::vector<LoginJob>> userJobs() const;
    // Enables and starts the unit, or stops and disables it; the reason is the manager's error.
    Expected<void> setEnabled(const std::string& identifier, bool enabled) const;
    // Writes or refreshes $XDG_CONFIG_HOME/systemd/user/<identifier>.service for the helper bundle
    // `bundle` (<identifier>.app) and asks the manager to reload its units.
    Expected<void> registerApplicationBundle(const std::filesystem::path& bundle) const;

private:
    std::chrono::milliseconds callTimeout_;
};

}  // namespace orrery::platform
