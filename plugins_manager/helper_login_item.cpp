#include "plugins_manager/helper_login_item.h"

namespace orrery::plugins_manager {

HelperLoginItem::HelperLoginItem(platform::LoginItems& items, platform::Alert& alert,
                                 std::filesystem::path managerBundle, std::string identifier)
    : items_(items), alert_(alert), managerBundle_(std::move(managerBundle)), identifier_(std::move(identifier)) {}

bool HelperLoginItem::serviceEnabled() { return items_.loginItemStatus(identifier_) == platform::kLoginItemEnabled; }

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
    if (items_.hasLoginItemService()) {
        if (serviceEnabled() == enable) return enable;
        if (enable) {
            items_.registerLoginItem(identifier_);
            if (!serviceEnabled()) showLoginItemError(kCouldNotAdd);
        } else {
            items_.unregisterLoginItem(identifier_);
            if (serviceEnabled()) showLoginItemError(kCouldNotRemove);
        }
        // Read after the alert: the user may have approved the item in the settings meanwhile.
        return serviceEnabled();
    }
    if (isHelperJobLoaded(identifier_) == enable) return enable;
    if (enable) items_.registerApplicationBundle(helperBundlePath());
    if (!items_.setLoginItemEnabled(identifier_, enable)) showLoginItemError(enable ? kCouldNotAdd : kCouldNotRemove);
    return isHelperJobLoaded(identifier_);
}

void HelperLoginItem::showLoginItemError(const std::string& message) {
    platform::AlertContent content{kAlertMessageText, message, std::nullopt};
    if (items_.hasLoginItemService()) {
        content.buttonTitle = kOpenSettingsButton;
        if (alert_.runModal(content) == platform::kAlertFirstButtonReturn) items_.openLoginItemsSettings();
        return;
    }
    alert_.runModal(content);
}

}  // namespace orrery::plugins_manager
