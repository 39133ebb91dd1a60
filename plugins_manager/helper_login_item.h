// Turning the helper's launch at login on and off through the system's login items, on whichever of
// the two mechanisms the version test picks at each call (it is never cached).
//
// Nothing here fails loudly: the system's answers are read back after every attempt, and a change
// the system did not make is reported to the user in the one alert this program shows, with the
// reasons the system gave. A reason given when no alert follows (the change happened anyway, or
// the settings page did not open after the alert) becomes one line on the diagnostics stream.
#pragma once

#include <QCoreApplication>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "common/expected.h"
#include "platform/login_items.h"
#include "platform/manager_platform.h"

namespace orrery::plugins_manager {

// The alert's texts, translated in the context "HelperLoginItem".
inline constexpr const char* kAlertMessageText = QT_TRANSLATE_NOOP("HelperLoginItem", "An error ocurred");
inline constexpr const char* kCouldNotAdd = QT_TRANSLATE_NOOP("HelperLoginItem", "Couldn't add the helper to launch at login.");
inline constexpr const char* kCouldNotRemove =
    QT_TRANSLATE_NOOP("HelperLoginItem", "Couldn't remove the helper to launch at login.");
inline constexpr const char* kOpenSettingsButton = QT_TRANSLATE_NOOP("HelperLoginItem", "Open System Settings Login Items");

class HelperLoginItem {
    Q_DECLARE_TR_FUNCTIONS(HelperLoginItem)

public:
    // `managerBundle` is the manager's own bundle, which carries the helper's; `identifier` is the
    // helper's login-item identifier (HelperBundleIdentifier). `items`, `alert` and `diagnostics`
    // must outlive this object.
    HelperLoginItem(platform::LoginItems& items, platform::Alert& alert, std::filesystem::path managerBundle,
                    std::string identifier, std::ostream& diagnostics = std::cerr);

    // True when the helper is on as a login item now.
    [[nodiscard]] bool readHelperLoginState();
    // Attempts the change unless the system already has it; returns the state afterwards. A change
    // the system refused is reported in the alert before this returns.
    bool setHelperLoginItem(bool enable);
    // True when a job of the user job list has exactly `label` as its label.
    [[nodiscard]] bool isHelperJobLoaded(const std::string& label);
    // <manager bundle>/Contents/Library/LoginItems/<identifier>.app
    [[nodiscard]] std::string helperBundlePath() const;

private:
    [[nodiscard]] bool serviceEnabled();
    // The modal alert "An error ocurred" with `message` below it, followed by the system's reasons
    // one per line; on the modern branch its one button opens the login-item settings.
    void showLoginItemError(const char* message, const std::vector<const Expected<void>*>& attempts);
    // One line on the diagnostics stream for a refusal no alert shows.
    void reportUnshown(const char* operation, const Expected<void>& attempt);

    platform::LoginItems& items_;
    platform::Alert& alert_;
    std::filesystem::path managerBundle_;
    std::string identifier_;
    std::ostream& diagnostics_;
};

}  // namespace orrery::plugins_manager
