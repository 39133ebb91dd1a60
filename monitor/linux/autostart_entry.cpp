/*
 * Reads, writes and removes the desktop entry that starts the monitor at login. The entry on disk
 * is the only state: enabled() parses it afresh on each call, so changes made by other programs
 * are seen. setEnabled() returns an empty string on success and otherwise a reason that can be
 * shown to the user.
 */
#include "monitor/linux/autostart_entry.h"

#include <unistd.h>

#include <system_error>

#include "platform/files.h"
#include "platform/linux/desktop_entry.h"
#include "platform/linux/login_items_linux.h"

namespace orrery::monitor {

namespace fs = std::filesystem;

namespace {
constexpr std::size_t kEntryMaxBytes = 64 * 1024;
}

std::optional<fs::path> AutostartEntry::path() {
    const auto xdg = platform::xdgConfigFromEnvironment();
    if (!xdg.configHome) return std::nullopt;
    return *xdg.configHome / "autostart" / (std::string(kMonitorIdentifier) + ".desktop");
}

bool AutostartEntry::enabled() const {
    const auto file = path();
    if (!file) return false;
    const auto text = platform::readFile(*file, kEntryMaxBytes);
    const auto entry = text ? platform::parseDesktopEntry(*text) : std::nullopt;
    if (!entry) return false;
    // A Hidden key that is present disables the entry unless it reads as false, so an unreadable
    // value counts as hidden.
    if (entry->has("Hidden") && entry->boolean("Hidden") != false) return false;
    // Here only a value that reads as false disables; a missing key leaves the entry on.
    if (entry->boolean("X-GNOME-Autostart-enabled") == false) return false;
    const auto exec = entry->string("Exec");
    const auto arguments = exec ? platform::parseExec(*exec) : std::nullopt;
    if (!arguments) return false;
    // The program tested is the one named in the entry, not program_, so an entry for another
    // installed copy also counts as enabled.
    const auto program = platform::findProgramPath(arguments->front());
    return program && ::access(program->c_str(), X_OK) == 0;
}

std::string AutostartEntry::setEnabled(bool on) {
    const auto file = path();
    if (!file) return "no configuration folder (HOME and XDG_CONFIG_HOME are unset)";
    std::error_code ec;
    if (!on) {
        // Removing a file that does not exist sets no error, so switching off twice succeeds.
        fs::remove(*file, ec);
        return ec ? "cannot remove " + file->string() + ": " + ec.message() : std::string();
    }
    const auto exec = platform::quoteExecArgument(program_.string());
    // A relative path would depend on the working directory at login, so it is refused before
    // anything is written.
    if (!program_.is_absolute() || !exec) return "the monitor's path cannot be written on an Exec line: " + program_.string();
    const auto text = platform::formatDesktopEntry({{"Type", "Application"},
                                                    {"Name", "Orrery Monitor"},
                                                    {"Comment", "Fans, temperatures and batteries in the tray"},
                                                    {"Exec", *exec},
                                                    {"TryExec", program_.string()},
                                                    {"Icon", kMonitorIdentifier},
                                                    {"X-GNOME-Autostart-enabled", "true"}});
    if (!text) return "the entry cannot be written as a desktop entry";
    // An existing folder is not an error here.
    fs::create_directories(file->parent_path(), ec);
    if (ec) return "cannot create " + file->parent_path().string() + ": " + ec.message();
    const auto written = platform::writeFileAtomically(*file, *text, 0644);
    return written ? std::string() : written.error();
}

std::unique_ptr<StartAtLogin> makeStartAtLogin(const fs::path& program) { return std::make_unique<AutostartEntry>(program); }

}  // namespace orrery::monitor
