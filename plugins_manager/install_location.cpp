#include "plugins_manager/install_location.h"

namespace orrery::plugins_manager {

namespace {

// The applications folder's conventional name, for a platform that has none.
constexpr const char* kConventionalApplicationsFolder = "/Applications";

// `folder` with its links, "." and ".." resolved as far as it exists, without a trailing separator.
std::string resolved(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::path path = std::filesystem::weakly_canonical(folder, ec);
    if (ec) path = folder.lexically_normal();
    std::string text = path.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

}  // namespace

bool isInApplicationsFolder(const std::filesystem::path& managerBundle,
                            const std::vector<std::string>& applicationsDirectories) {
    if (applicationsDirectories.empty() || managerBundle.empty() || applicationsDirectories.front().empty()) return false;
    std::string bundle = managerBundle.string();
    while (bundle.size() > 1 && bundle.back() == '/') bundle.pop_back();
    const std::filesystem::path parent = std::filesystem::path(bundle).parent_path();
    if (parent.empty()) return false;
    // The bundle's path comes resolved from the kernel (/proc/self/exe); the configured folder may
    // be a link to the same place (say /Applications -> /usr/lib/orrery).
    return resolved(parent) == resolved(applicationsDirectories.front());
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
