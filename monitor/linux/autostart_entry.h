// The monitor's XDG autostart entry: written whole through a temporary file (a failed write leaves
// the previous entry or none), removed to stop starting at login. It counts as enabled when it
// reads whole, is not Hidden, is not switched off for GNOME, and names a program that exists.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "monitor/start_at_login.h"

namespace orrery::monitor {

class AutostartEntry final : public StartAtLogin {
public:
    explicit AutostartEntry(std::filesystem::path program) : program_(std::move(program)) {}
    [[nodiscard]] bool enabled() const override;
    std::string setEnabled(bool on) override;
    // The entry's path from the environment's XDG folders; absent without a configuration folder.
    [[nodiscard]] static std::optional<std::filesystem::path> path();

private:
    std::filesystem::path program_;
};

}  // namespace orrery::monitor
