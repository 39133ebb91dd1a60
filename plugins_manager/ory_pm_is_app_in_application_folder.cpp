/*
 * Compares path text without touching the disk; only the first listed folder counts.
 */
#include "plugins_manager/ory_pm_is_app_in_application_folder.h"

namespace orrery::plugins_manager {

bool isInApplicationsFolder(const std::filesystem::path& managerBundle,
                            const std::vector<std::string>& applicationsDirectories) {
    if (applicationsDirectories.empty() || managerBundle.empty()) return false;
    // Stripped first, because parent_path() of "/Applications/X.app/" is "/Applications/X.app",
    // whereas "/Applications/X.app" gives "/Applications".
    std::string bundle = managerBundle.string();
    while (bundle.size() > 1 && bundle.back() == '/') bundle.pop_back();
    std::string parent = std::filesystem::path(bundle).parent_path().string();
    return parent == applicationsDirectories.front();
}

}  // namespace orrery::plugins_manager
