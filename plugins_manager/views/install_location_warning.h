// The red install-location warning at the bottom of the window, naming the folder the check
// compares with. It follows the InstallLocation it is given: hidden while the manager is in place,
// keeping its space, so that nothing above it moves.
#pragma once

#include <QWidget>

class QLabel;

namespace orrery::plugins_manager {
class InstallLocation;
}

namespace orrery::plugins_manager::views {

// The warning's two texts; %1 is the applications folder.
inline constexpr const char* kMustBeLocatedText = QT_TRANSLATE_NOOP(
    "orrery::plugins_manager::views::InstallLocationWarning",
    "Orrery Plugins Manager must be located in your %1 folder to authorize the Helper to run.");
inline constexpr const char* kPleaseMoveText = QT_TRANSLATE_NOOP(
    "orrery::plugins_manager::views::InstallLocationWarning", "Please move me to the %1 folder and relaunch me.");

class InstallLocationWarning : public QWidget {
    Q_OBJECT

public:
    // `location` must outlive the view.
    explicit InstallLocationWarning(const InstallLocation& location, QWidget* parent = nullptr);

    // The texts as shown, one per line.
    [[nodiscard]] QString text() const;
    // Fixes the width the texts are wrapped at.
    void setTextWidth(int width);

private:
    QLabel* located_;
    QLabel* move_;
};

}  // namespace orrery::plugins_manager::views
