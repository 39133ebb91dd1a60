// The plugins manager's part of the simulated machine: the login items of both branches with every
// answer scripted, the alert's answer, and the local applications folders.
//
//   "loginItems": {
//     "branch": "modern" | "legacy",             version test; default "modern"
//     "modern": {"status": 0,                     the service's status now
//                "statusAfterRegister": 1,        status once register was attempted (default 1)
//                "statusAfterUnregister": 0,      status once unregister was attempted (default 0)
//                "statusAfterOpenSettings": 1},   status once the settings page was opened (default:
//                                                 unchanged; the user approves the item there)
//     "legacy": {"jobs": [{"Label": "..."}],      the user job list as the system gives it; kept as
//                                                 written, malformed entries included
//                "setEnabled": true,              set-enabled's answer (default true)
//                "jobFollows": true},             an accepted set-enabled adds or removes the job
//                                                 labelled with the identifier (default true)
//     "alertAnswer": 1000,                        what every alert returns (default 1000)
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

namespace orrery::sim {

struct LoginItemsMachine {
    bool modern = true;
    int status = 0;
    int statusAfterRegister = 1;
    int statusAfterUnregister = 0;
    std::optional<int> statusAfterOpenSettings;
    nlohmann::ordered_json jobs = nlohmann::ordered_json::array();
    bool setEnabledAnswer = true;
    bool jobFollows = true;
    int alertAnswer = 1000;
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
