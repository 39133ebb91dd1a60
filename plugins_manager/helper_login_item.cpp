/*
 * Reads and changes the helper's login state by one of two routes, asking hasLoginItemService()
 * each time: the service's status for the identifier, or a search of the user's job list for it as
 * a label. A change first compares the wanted state with the current one, then makes the attempt
 * and reads the state again, so callers get what the system holds, not what the attempt claimed.
 * Failure reasons travel as Expected values to the alert or the diagnostics stream.
 */
#include "plugins_manager/helper_login_item.h"

namespace orrery::plugins_manager {

HelperLoginItem::HelperLoginItem(platform::LoginItems& items, platform::Alert& alert,
                                 std::filesystem::path managerBundle, std::string identifier, std::ostream& diagnostics)
    : items_(items),
      alert_(alert),
      managerBundle_(std::move(managerBundle)),
      identifier_(std::move(identifier)),
      diagnostics_(diagnostics) {}

bool HelperLoginItem::serviceEnabled() {
    // Any status other than `enabled` counts as off, so a registration that leaves the item in
    // another status still raises the alert.
    return items_.loginItemStatus(identifier_) == platform::LoginItemStatus::enabled;
}

bool HelperLoginItem::readHelperLoginState() {
    if (items_.hasLoginItemService()) return serviceEnabled();
    return isHelperJobLoaded(identifier_);
}

bool HelperLoginItem::isHelperJobLoaded(const std::string& label) {
    // A list that cannot be had counts as "not loaded"; an unlabelled job matches nothing.
    const auto jobs = items_.userJobs();
    if (!jobs) return false;
    for (const auto& job : *jobs)
        if (job.label && *job.label == label) return true;
    return false;
}

std::string HelperLoginItem::helperBundlePath() const {
    return (managerBundle_ / "Contents" / "Library" / "LoginItems" / (identifier_ + ".app")).string();
}

bool HelperLoginItem::setHelperLoginItem(bool enable) {
    const char* failure = enable ? kCouldNotAdd : kCouldNotRemove;
    if (items_.hasLoginItemService()) {
        if (serviceEnabled() == enable) return enable;
        const Expected<void> attempt = enable ? items_.registerLoginItem(identifier_) : items_.unregisterLoginItem(identifier_);
        // The state read back decides, not the attempt: a call that succeeded without effect
        // raises the alert with no reason line.
        if (serviceEnabled() != enable) showLoginItemError(failure, {&attempt});
        else reportUnshown(enable ? "registering the helper" : "unregistering the helper", attempt);
        // Read after the alert: the user may have approved the item in the settings meanwhile.
        return serviceEnabled();
    }
    if (isHelperJobLoaded(identifier_) == enable) return enable;
    Expected<void> bundleRegistered;
    // A refusal here does not stop the next call; its reason is kept and reaches the alert only if
    // that call fails too.
    if (enable) bundleRegistered = items_.registerApplicationBundle(helperBundlePath());
    const Expected<void> changed = items_.setLoginItemEnabled(identifier_, enable);
    // On this route the call's own result decides about the alert; the job list supplies only the
    // return value.
    if (!changed) showLoginItemError(failure, {&bundleRegistered, &changed});
    else reportUnshown("registering the helper's bundle", bundleRegistered);
    return isHelperJobLoaded(identifier_);
}

void HelperLoginItem::showLoginItemError(const char* message, const std::vector<const Expected<void>*>& attempts) {
    std::string informative = tr(message).toStdString();
    // Only failed attempts add a line, in the order given, so two failures make three lines with
    // the message first.
    for (const Expected<void>* attempt : attempts)
        if (!*attempt) informative += "\n" + attempt->error();
    platform::AlertContent content{tr(kAlertMessageText).toStdString(), informative, std::nullopt};
    if (!items_.hasLoginItemService()) {
        alert_.runModal(content);
        return;
    }
    content.buttonTitle = tr(kOpenSettingsButton).toStdString();
    if (alert_.runModal(content) == platform::AlertResponse::firstButton)
        reportUnshown("opening the login-item settings", items_.openLoginItemsSettings());
}

void HelperLoginItem::reportUnshown(const char* operation, const Expected<void>& attempt) {
    if (attempt) return;
    diagnostics_ << "OrreryPluginsManager: " << operation << ": " << attempt.error() << std::endl;
}

}  // namespace orrery::plugins_manager
