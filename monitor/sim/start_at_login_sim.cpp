// The simulated machine's login items stand in for the autostart entry: the calls are recorded
// with the monitor's identifier, as the manager's are with the helper's.
#include "monitor/start_at_login.h"
#include "platform/login_items.h"

namespace orrery::monitor {

namespace {

class SimulatedStartAtLogin final : public StartAtLogin {
public:
    [[nodiscard]] bool enabled() const override {
        return platform::loginItems().loginItemStatus(kMonitorIdentifier) == platform::LoginItemStatus::enabled;
    }
    std::string setEnabled(bool on) override {
        auto changed = on ? platform::loginItems().registerLoginItem(kMonitorIdentifier)
                          : platform::loginItems().unregisterLoginItem(kMonitorIdentifier);
        if (!changed) return changed.error();
        return enabled() == on ? std::string() : std::string("the login items refused the change");
    }
};

}  // namespace

std::unique_ptr<StartAtLogin> makeStartAtLogin(const std::filesystem::path&) { return std::make_unique<SimulatedStartAtLogin>(); }

}  // namespace orrery::monitor
