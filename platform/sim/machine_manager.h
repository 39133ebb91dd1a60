// The plugins manager's part of the simulated machine: the login items of both branches with every
// answer scripted, the alert's answer, and the local applications folders.
//
//   "loginItems": {
//     "branch": "modern" | "legacy",             version test; default "modern"
//     "modern": {"status": 0,                     the service's status now: 0 not registered,
//                                                 1 enabled, 2 requires approval, 3 not found
//                "statusAfterRegister": 1,        status once register was attempted (default 1)
//                "statusAfterUnregister": 0,      status once unregister was attempted (default 0)
//                "statusAfterOpenSettings": 1,    status once the settings page was opened (default:
//                                                 unchanged; the user approves the item there)
//                "registerError": "...",          optional, each: the operation is refused with
//                "unregisterError": "...",        this reason (the status still follows the
//                "openSettingsError": "..."},     members above)
//     "legacy": {"jobs": [{"Label": "..."}],      the user job list as the system gives it; kept as
//                                                 written, malformed entries included
//                "setEnabled": true,              set-enabled's answer (default true)
//                "setEnabledError": "...",        the reason of a refused set-enabled (default
//                                                 "the system refused the change")
//                "registerBundleError": "...",    optional: registering the bundle is refused with
//                                                 this reason
//                "jobFollows": true},             an accepted set-enabled adds or removes the job
//                                                 labelled with the identifier (default true)
//     "alertAnswer": 1000,                        what every alert returns: 1000 (the default) for its
//                                                 first button, anything else for another way out
//     "callLog": "calls.txt"                      optional: every recorded call is also appended to
//                                                 this file, one per line (relative to the machine
//                                                 file's folder), for tests of whole processes
//   },
//   "applicationsDirectories": ["/Applications"]  any list, empty included (default empty)
//
// A member of the wrong type is refused with its path, as the rest of the machine file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/expected.h"
#include "platform/login_items.h"

namespace orrery::sim {

// The machine file's "alertAnswer" for an alert closed by its first button.
inline constexpr int kAlertFirstButtonAnswer = 1000;

struct LoginItemsMachine {
    using Status = platform::LoginItemStatus;
    bool modern = true;
    Status status = Status::notRegistered;
    Status statusAfterRegister = Status::enabled;
    Status statusAfterUnregister = Status::notRegistered;
    std::optional<Status> statusAfterOpenSettings;
    std::optional<std::string> registerError;
    std::optional<std::string> unregisterError;
    std::optional<std::string> openSettingsError;
    nlohmann::ordered_json jobs = nlohmann::ordered_json::array();
    bool setEnabledAnswer = true;
    std::string setEnabledError = "the system refused the change";
    std::optional<std::string> registerBundleError;
    bool jobFollows = true;
    int alertAnswer = kAlertFirstButtonAnswer;
    std::optional<std::filesystem::path> callLog;  // as written
};

struct ManagerMachine {
    LoginItemsMachine loginItems;
    std::vector<std::string> applicationsDirectories;
};

// Reads the manager's members of a machine file's top-level object; the error names the member and
// what is wrong with it ("loginItems.modern.status must be an integer").
Expected<ManagerMachine> parseManagerMachine(const nlohmann::ordered_json& root);

}  // namespace orrery::sim
