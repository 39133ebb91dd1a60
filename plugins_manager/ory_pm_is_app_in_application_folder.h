// Whether the manager lies directly in the local applications folder, the only place from which
// the system lets it register the helper; the window warns while it does not.
//
// The check cannot fail: an unknown bundle location or an empty list of folders counts as "not
// there", so the warning shows.
#pragma once

#include <QObject>
#include <filesystem>
#include <string>
#include <vector>

namespace orrery::plugins_manager {

// The check itself: `managerBundle`'s parent folder, without a trailing separator, equals the first
// of `applicationsDirectories` exactly (no normalisation, no following of links).
[[nodiscard]] bool isInApplicationsFolder(const std::filesystem::path& managerBundle,
                                          const std::vector<std::string>& applicationsDirectories);

class ORYPM_IsAppInApplicationFolder : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isShown READ isShown WRITE setIsShown NOTIFY changed)

public:
    using QObject::QObject;

    // True once the check found the manager in place; the warning is hidden while it is.
    [[nodiscard]] bool isShown() const { return isShown_; }
    void setIsShown(bool value) { isShown_ = value; }

signals:
    void changed();

private:
    bool isShown_ = false;
};

}  // namespace orrery::plugins_manager
