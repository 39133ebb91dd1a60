#include "plugins_manager/install_location.h"

namespace orrery::plugins_manager {

namespace {
// The applications folder's conventional name, for a platform that has none.
constexpr const char* kConventionalApplicationsFolder = "/Applications";
}  // namespace

bool isInApplicationsFolder(const std::filesystem::path& managerBundle,
                            const std::vector<std::string>& applicationsDirectories) {
    if (applicationsDirectories.empty() || managerBundle.empty()) return false;
    std::string bundle = managerBundle.string();
    while (bundle.size() > 1 && bundle.back() == '/') bundle.pop_back();
    std::string parent = std::filesystem::path(bundle).parent_path().string();
    return parent == applicationsDirectories.front();
}

InstallLocation::InstallLocation(std::filesystem::path managerBundle, std::vector<std::string> applicationsDirectories,
                                 QObject* parent)
    : QObject(parent),
      managerBundle_(std::move(managerBundle)),
      applicationsDirectories_(std::move(applicationsDirectories)) {}

QString InstallLocation::applicationsFolderPath() const {
    if (applicationsDirectories_.empty()) return QString::fromLatin1(kConventionalApplicationsFolder);
    return QString::fromStdString(applicationsDirectories_.front());
}

void InstallLocation::check() { setShowsWarning(!isInApplicationsFolder(managerBundle_, applicationsDirectories_)); }

void InstallLocation::setShowsWarning(bool value) {
    if (showsWarning_ == value) return;
    showsWarning_ = value;
    emit showsWarningChanged(showsWarning_);
}

}  // namespace orrery::plugins_manager
