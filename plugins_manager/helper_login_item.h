// Turning the helper's launch at login on and off through the system's login items, on whichever of
// the two mechanisms the version test picks at each call (it is never cached).
//
// Nothing here fails loudly: the system's answers are read back after every attempt, and a change
// the system did not make is reported to the user in the one alert this program shows.
#pragma once

#include <filesystem>
#include <string>

#include "platform/login_items.h"
#include "platform/manager_platform.h"

namespace orrery::plugins_manager {

inline constexpr const char* kAlertMessageText = "An error ocurred";
inline constexpr const char* kCouldNotAdd = "Couldn't add the helper to launch at login.";
inline constexpr const char* kCouldNotRemove = "Couldn't remove the helper to launch at login.";
inline constexpr const char* kOpenSettingsButton = "Open System Settings Login Items";

class HelperLoginItem {
public:
    // `managerBundle` is the manager's own bundle, which carries the helper's; `identifier` is the
    // helper's login-item identifier (HelperBundleIdentifier).
    HelperLoginItem(platform::LoginItems& items, platform::Alert& alert, std::filesystem::path managerBundle,
                    std::string identifier);

    // True when the helper is on as a login item now.
    [[nodiscard]] bool readHelperLoginState();
    // Attempts the change unless the system already has it; returns the state afterwards. A change
    // the system refused is reported in the alert before this returns.
    bool setHelperLoginItem(bool enable);
    // True when a job of the user job list has exactly `label` as its label.
    [[nodiscard]] bool isHelperJobLoaded(const std::string& label);
    // <manager bundle>/Contents/Library/LoginItems/<identifier>.app
    [[nodiscard]] std::string helperBundlePath() const;
    // The modal alert "An error ocurred" with `message` below it; on the modern branch its one
    // button opens the login-item settings.
    void showLoginItemError(const std::string& message);

private:
    [[nodiscard]] bool serviceEnabled();

    platform::LoginItems& items_;
    platform::Alert& alert_;
    std::filesystem::path managerBundle_;
    std::string identifier_;
};

}  // namespace orrery::plugins_manager
