// What the real machine binds to each platform service the logic asks for. The operating-system
// services that every flavour shares (the sd-event main loop, the D-Bus service listener, the
// application launcher, process runners, bundles, containers, files) come from
// orrery_platform_system; everything below is the Linux machine's own.
#include "platform/bluetooth_profiler.h"
#include "platform/bundle.h"
#include "platform/helper_events.h"
#include "platform/hid_sensors.h"
#include "platform/kernel_values.h"
#include "platform/linux/kernel_values_linux.h"
#include "platform/linux/login_items_linux.h"
#include "platform/linux/smc_client.h"
#include "platform/linux/system_bus_events.h"
#include "platform/login_items.h"
#include "platform/manager_platform.h"
#include "platform/process_platform.h"
#include "platform/run_loop.h"
#include "platform/smc_client.h"

#ifndef ORRERY_APPLICATIONS_DIR
#error "ORRERY_APPLICATIONS_DIR must name the applications folder"
#endif
#ifndef ORRERY_LOGIN_ITEMS_MODERN
#error "ORRERY_LOGIN_ITEMS_MODERN must be defined by the build"
#endif

namespace orrery::platform {

namespace {

// Linux has no HID event system that publishes die temperature services (no Linux driver exposes
// the Apple-silicon temperature sensors as HID services today): the list of services is absent
// and the HID readings are empty.
class NoHIDEventSystem final : public HIDEventSystem {
public:
    std::optional<std::vector<HIDTemperatureService>> copyServices(std::int32_t, std::int32_t, std::int32_t) override {
        return std::nullopt;
    }
};

// The login items: the XDG autostart entry answers the login-item service of the modern branch,
// the systemd user manager the job list and set-enabled of the legacy branch. Which branch the
// version test picks is fixed when the program is built (ORRERY_LOGIN_ITEMS).
class LinuxLoginItems final : public LoginItems {
public:
    LinuxLoginItems() : autostart_(managerBundlePath()) {}

    bool hasLoginItemService() override { return ORRERY_LOGIN_ITEMS_MODERN != 0; }

    LoginItemStatus loginItemStatus(const std::string& identifier) override { return autostart_.status(identifier); }
    Expected<void> registerLoginItem(const std::string& identifier) override { return autostart_.registerItem(identifier); }
    Expected<void> unregisterLoginItem(const std::string& identifier) override {
        return autostart_.unregisterItem(identifier);
    }
    Expected<void> openLoginItemsSettings() override { return autostart_.openSettings(); }

    std::optional<std::vector<LoginJob>> userJobs() override { return systemd_.userJobs(); }
    Expected<void> setLoginItemEnabled(const std::string& identifier, bool enabled) override {
        return systemd_.setEnabled(identifier, enabled);
    }
    Expected<void> registerApplicationBundle(const std::filesystem::path& bundle) override {
        return systemd_.registerApplicationBundle(bundle);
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

// Each service opens what it needs when it is used.
Expected<void> preparePlatform() { return {}; }

// Sleep and wake from logind, Bluetooth connections and pairings from BlueZ, on one system-bus
// connection.
std::unique_ptr<HelperEvents> makeHelperEvents(RunLoop& loop) { return std::make_unique<SystemBusEvents>(loop); }

// The applesmc or macsmc_hwmon driver's files.
std::unique_ptr<SMCUserClient> makeSMCUserClient() { return std::make_unique<smc_linux::LinuxSMCUserClient>(); }

std::unique_ptr<HIDEventSystem> makeHIDEventSystem() { return std::make_unique<NoHIDEventSystem>(); }

// DMI, the device tree and /proc/cpuinfo.
std::unique_ptr<KernelValues> makeKernelValues() { return std::make_unique<LinuxKernelValues>(); }

// makeMobileDeviceFramework: bindings_mobile_device.cpp.

LoginItems& loginItems() {
    static LinuxLoginItems items;
    return items;
}

// The plugins manager's alert is the toolkit's own (the program supplies it), and its one
// applications folder is the one the build installs the manager bundle into
// (ORRERY_APPLICATIONS_DIR), so the install-location warning and the install agree.
std::unique_ptr<Alert> makePlatformAlert() { return nullptr; }

std::vector<std::string> localApplicationsDirectories() {
    std::string folder = ORRERY_APPLICATIONS_DIR;
    // Configured paths may carry a trailing separator; the folder is compared without one.
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (folder.empty()) return {};
    return {folder};
}

// The BlueZ profiler (tools/bluez_profiler), installed beside the helper.
std::optional<std::filesystem::path> bluetoothProfilerPath() { return programInMainBundle(kBluezProfilerName); }

}  // namespace orrery::platform
