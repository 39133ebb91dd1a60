// The operating system's login items, as the plugins manager uses them to start the helper at
// login. Two mechanisms exist and the version test picks one on every call:
//
//   modern: a login-item service per identifier, with a status, register and unregister;
//   legacy: a user job list (each job carrying a label), set-enabled per identifier, and the
//           registration of an application bundle with the system before enabling it.
//
// Every operation answers at once or fails fast: none waits on a peer that does not answer. An
// operation that can be refused returns the reason (one line for the user); the caller still judges
// the outcome by reading the state again, and passes the reason on to the user.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/expected.h"

namespace orrery::platform {

// Status of the login-item service; only `enabled` counts as on.
enum class LoginItemStatus {
    notRegistered,
    enabled,
    requiresApproval,  // registered, but the system will not start it until the user allows it
    notFound,          // registered, but its program is missing
};

// One job of the user job list. `label` is absent when the job has no label or one that is not a
// string.
struct LoginJob {
    std::optional<std::string> label;
};

class LoginItems {
public:
    virtual ~LoginItems() = default;

    // The version test: true when the running system has the login-item service (modern branch).
    [[nodiscard]] virtual bool hasLoginItemService() = 0;

    // Modern branch.
    [[nodiscard]] virtual LoginItemStatus loginItemStatus(const std::string& identifier) = 0;
    virtual Expected<void> registerLoginItem(const std::string& identifier) = 0;
    virtual Expected<void> unregisterLoginItem(const std::string& identifier) = 0;
    // Opens the desktop's page of applications started at login; nothing is awaited.
    virtual Expected<void> openLoginItemsSettings() = 0;

    // Legacy branch. The jobs of the user's session in order; absent when the list cannot be
    // obtained or is not a list of jobs.
    [[nodiscard]] virtual std::optional<std::vector<LoginJob>> userJobs() = 0;
    virtual Expected<void> setLoginItemEnabled(const std::string& identifier, bool enabled) = 0;
    // Makes the application bundle at `bundle` known to the system before it is enabled. A failure
    // does not stop the enabling: set-enabled and the job list read afterwards decide.
    virtual Expected<void> registerApplicationBundle(const std::filesystem::path& bundle) = 0;
};

// The process's login items on the platform the program was built with.
LoginItems& loginItems();

}  // namespace orrery::platform
