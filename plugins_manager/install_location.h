// Whether the manager lies directly in the local applications folder, the only place from which
// the system lets it register the helper; the window warns while it does not, naming that folder.
//
// The check cannot fail: an unknown bundle location or an empty list of folders counts as "not
// there", so the warning shows.
#pragma once

#include <QObject>
#include <QString>
#include <filesystem>
#include <string>
#include <vector>

namespace orrery::plugins_manager {

// The check itself: `managerBundle`'s parent folder is the first of `applicationsDirectories`, both
// compared resolved (links, "." and ".." as far as the path exists, trailing separators dropped).
[[nodiscard]] bool isInApplicationsFolder(const std::filesystem::path& managerBundle,
                                          const std::vector<std::string>& applicationsDirectories);

class InstallLocation : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool showsWarning READ showsWarning NOTIFY showsWarningChanged)

public:
    InstallLocation(std::filesystem::path managerBundle, std::vector<std::string> applicationsDirectories,
                    QObject* parent = nullptr);

    // True while the last check did not find the manager in place (false before the first check).
    [[nodiscard]] bool showsWarning() const { return showsWarning_; }
    // The folder the check compares with, as the warning names it: the first applications folder,
    // or "/Applications" on a platform that has none (where no place passes the check).
    [[nodiscard]] QString applicationsFolderPath() const;

    // Runs the check and updates showsWarning.
    void check();

signals:
    void showsWarningChanged(bool showsWarning);

private:
    void setShowsWarning(bool value);

    std::filesystem::path managerBundle_;
    std::vector<std::string> applicationsDirectories_;
    bool showsWarning_ = false;
};

}  // namespace orrery::plugins_manager
