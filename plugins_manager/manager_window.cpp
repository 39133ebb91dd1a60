/*
 * Builds the fixed-size window around its content view and carries its geometry from one run to
 * the next. openWindowSettings turns the environment into a path through windowSettingsPath and
 * gives the caller the store; the window borrows it as a plain pointer, reads it once in the
 * constructor and writes it in closeEvent. A null store switches off both steps.
 */
#include "plugins_manager/manager_window.h"

#include <QCloseEvent>
#include <QFile>
#include <QScreen>
#include <QSettings>
#include <QVBoxLayout>
#include <cstdlib>
#include <string_view>

#include "plugins_manager/views/content_view.h"

namespace orrery::plugins_manager {

ManagerWindow::ManagerWindow(HelperLoginItem& loginItem, std::filesystem::path managerBundle,
                             std::vector<std::string> applicationsDirectories, QSettings* settings, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      settings_(settings),
      content_(new views::ContentView(loginItem, std::move(managerBundle), std::move(applicationsDirectories), this)) {
    setWindowTitle(tr("Orrery Plugins Manager"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content_);
    // The size must be set before the centring below, which takes its frame from size().
    setFixedSize(kWidth, kHeight);

    if (QScreen* screen = this->screen()) {
        QRect frame(QPoint(0, 0), size());
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    if (settings_ == nullptr) return;
    // A missing key gives an empty array, which leaves the centred position; a saved geometry
    // comes last so that it overrides the centring.
    const QByteArray saved = settings_->value(kGeometryKey).toByteArray();
    if (!saved.isEmpty()) restoreGeometry(saved);
}

void ManagerWindow::closeEvent(QCloseEvent* event) {
    if (settings_ != nullptr) settings_->setValue(kGeometryKey, saveGeometry());
    QWidget::closeEvent(event);
}

namespace {
constexpr const char* kSettingsFolderName = "orrery";
constexpr const char* kSettingsFileName = "OrreryPluginsManager.conf";
}  // namespace

// With XDG_CONFIG_HOME "conf" and HOME "/home/u", the relative value is passed over and the result
// is /home/u/.config/orrery/OrreryPluginsManager.conf. An empty value fails the same test, since
// its first character is the terminator.
std::optional<QString> windowSettingsPath(const char* xdgConfigHome, const char* home) {
    std::string config;
    // The XDG rule: a relative XDG_CONFIG_HOME is invalid and ignored.
    if (xdgConfigHome != nullptr && xdgConfigHome[0] == '/') config = xdgConfigHome;
    else if (home != nullptr && home[0] == '/') config = std::string(home) + "/.config";
    else return std::nullopt;
    const QByteArray bytes = QByteArray::fromStdString(config + "/" + kSettingsFolderName + "/" + kSettingsFileName);
    // A byte such as 0xFF is not valid UTF-8 and decodes to a replacement character, which encodes
    // as three other bytes, so the comparison below rejects the path.
    const QString path = QFile::decodeName(bytes);
    // Only a name that comes back as the same bytes reaches the same file.
    if (QFile::encodeName(path) != bytes) return std::nullopt;
    return path;
}

std::unique_ptr<QSettings> openWindowSettings(std::ostream& diagnostics) {
    const auto path = windowSettingsPath(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
    if (!path) {
        diagnostics << "OrreryPluginsManager: the window's place is not kept: no settings folder whose name is UTF-8 "
                       "(XDG_CONFIG_HOME or HOME)"
                    << std::endl;
        return nullptr;
    }
    return std::make_unique<QSettings>(*path, QSettings::IniFormat);
}

}  // namespace orrery::plugins_manager
