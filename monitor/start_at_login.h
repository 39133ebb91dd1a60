// Whether the monitor starts at login, through the platform the program was built with: on Linux
// its own XDG autostart entry, $XDG_CONFIG_HOME/autostart/com.orrery.OrreryMonitor.desktop, written
// with the desktop-entry writer the login items use; on the simulated machine, its login items
// (which record the calls).
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace orrery::monitor {

inline constexpr const char* kMonitorIdentifier = "com.orrery.OrreryMonitor";

class StartAtLogin {
public:
    virtual ~StartAtLogin() = default;
    [[nodiscard]] virtual bool enabled() const = 0;
    // Empty on success, else why not; the state read afterwards tells what happened.
    virtual std::string setEnabled(bool on) = 0;
};

// `program`: the running monitor's executable (absolute), named on the entry's Exec line.
std::unique_ptr<StartAtLogin> makeStartAtLogin(const std::filesystem::path& program);

}  // namespace orrery::monitor
