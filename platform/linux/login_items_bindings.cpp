// The process's login items on Linux: the XDG autostart entry answers the login-item service of
// the modern branch, the systemd user manager the job list and set-enabled of the legacy branch.
// Which branch the version test picks is fixed when the program is built (ORRERY_LOGIN_ITEMS).
#include "platform/linux/login_items_linux.h"

#include "platform/bundle.h"

#ifndef ORRERY_LOGIN_ITEMS_MODERN
#error "ORRERY_LOGIN_ITEMS_MODERN must be defined by the build"
#endif

namespace orrery::platform {

namespace {

class LinuxLoginItems final : public LoginItems {
public:
    LinuxLoginItems() : autostart_(managerBundlePath()) {}

    bool hasLoginItemService() override { return ORRERY_LOGIN_ITEMS_MODERN != 0; }

    int loginItemStatus(const std::string& identifier) override { return autostart_.status(identifier); }
    void registerLoginItem(const std::string& identifier) override { (void)autostart_.registerItem(identifier); }
    void unregisterLoginItem(const std::string& identifier) override { (void)autostart_.unregisterItem(identifier); }
    void openLoginItemsSettings() override { (void)autostart_.openSettings(); }

    std::optional<std::vector<LoginJob>> userJobs() override { return systemd_.userJobs(); }
    bool setLoginItemEnabled(const std::string& identifier, bool enabled) override {
        return systemd_.setEnabled(identifier, enabled);
    }
    void registerApplicationBundle(const std::filesystem::path& bundle) override {
        (void)systemd_.registerApplicationBundle(bundle);
    }

private:
    static std::optional<std::filesystem::path> managerBundlePath() {
        if (auto bundle = mainBundle()) return bundle->bundlePath();
        return std::nullopt;
    }

    AutostartLoginItems autostart_;
    SystemdLoginItems systemd_;
};

}  // namespace

LoginItems& loginItems() {
    static LinuxLoginItems items;
    return items;
}

}  // namespace orrery::platform
