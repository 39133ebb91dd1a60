// The simulated login items and alert: one login item (whatever identifier is asked about). They
// answer from the machine file's "loginItems" member, refuse with the reasons it gives, keep the
// state that the calls change (the service's status, the job list), and record every call in
// order, so that tests and the demo can follow what the manager asked of the system.
//
// Recorded calls read like "status(com.orrery.OrrerySMCHelper)", "register(…)", "unregister(…)",
// "openSettings", "userJobs", "setEnabled(…, true)", "registerBundle(/path/X.app)" and
// "alert(message | informative text | button)" ("-" for no button). The version test is not
// recorded: it is asked on every call and changes nothing.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/login_items.h"
#include "platform/manager_platform.h"
#include "platform/sim/machine_manager.h"

namespace orrery::sim {

// The calls made, shared by the login items and the alert of one simulated system. When `logFile`
// is set every call is also appended to it, one per line (a line break inside a call is written as
// "\n"); a file that cannot be written loses its lines only.
struct LoginItemsRecord {
    std::vector<std::string> calls;
    std::optional<std::filesystem::path> logFile;
    void add(std::string call);
};

// The user job list of a machine file: absent when it is not a list of objects; a job's label is
// absent when its "Label" is missing or not a string.
std::optional<std::vector<platform::LoginJob>> parseUserJobs(const nlohmann::ordered_json& jobs);

class SimulatedLoginItems final : public platform::LoginItems {
public:
    SimulatedLoginItems(LoginItemsMachine machine, std::shared_ptr<LoginItemsRecord> record);

    bool hasLoginItemService() override;
    platform::LoginItemStatus loginItemStatus(const std::string& identifier) override;
    Expected<void> registerLoginItem(const std::string& identifier) override;
    Expected<void> unregisterLoginItem(const std::string& identifier) override;
    Expected<void> openLoginItemsSettings() override;
    std::optional<std::vector<platform::LoginJob>> userJobs() override;
    Expected<void> setLoginItemEnabled(const std::string& identifier, bool enabled) override;
    Expected<void> registerApplicationBundle(const std::filesystem::path& bundle) override;

private:
    LoginItemsMachine machine_;
    std::shared_ptr<LoginItemsRecord> record_;
};

// The response a machine file's "alertAnswer" stands for.
platform::AlertResponse alertResponse(int machineAnswer);

// Answers every alert with the same response and records it.
class SimulatedAlert final : public platform::Alert {
public:
    SimulatedAlert(platform::AlertResponse answer, std::shared_ptr<LoginItemsRecord> record);
    platform::AlertResponse runModal(const platform::AlertContent& content) override;

private:
    platform::AlertResponse answer_;
    std::shared_ptr<LoginItemsRecord> record_;
};

}  // namespace orrery::sim
