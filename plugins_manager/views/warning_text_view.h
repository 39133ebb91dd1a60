// The red install-location warning at the bottom of the window. Each time the program shows it, it
// runs the check; while the manager is in place it is drawn fully transparent but keeps its space,
// so that nothing above it moves.
#pragma once

#include <QWidget>
#include <filesystem>
#include <string>
#include <vector>

class QGraphicsOpacityEffect;

namespace orrery::plugins_manager {
class ORYPM_IsAppInApplicationFolder;
}

namespace orrery::plugins_manager::views {

class WarningTextIfNotProperLocation : public QWidget {
    Q_OBJECT

public:
    WarningTextIfNotProperLocation(std::filesystem::path managerBundle, std::vector<std::string> applicationsDirectories,
                                   QWidget* parent = nullptr);
    [[nodiscard]] ORYPM_IsAppInApplicationFolder& isShownModel() const { return *isShownModel_; }
    // 0 while hidden, 1 while shown.
    [[nodiscard]] qreal opacity() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::filesystem::path managerBundle_;
    std::vector<std::string> applicationsDirectories_;
    ORYPM_IsAppInApplicationFolder* isShownModel_;  // owned through the QObject tree
    QGraphicsOpacityEffect* effect_;
};

}  // namespace orrery::plugins_manager::views
