#include "plugins_manager/manager_window.h"

#include <QCloseEvent>
#include <QScreen>
#include <QSettings>
#include <QVBoxLayout>

#include "plugins_manager/views/content_view.h"

namespace orrery::plugins_manager {

ManagerWindow::ManagerWindow(HelperLoginItem& loginItem, std::filesystem::path managerBundle,
                             std::vector<std::string> applicationsDirectories, QSettings& settings, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      settings_(settings),
      content_(new views::ContentView(loginItem, std::move(managerBundle), std::move(applicationsDirectories), this)) {
    setWindowTitle(tr("Orrery Plugins Manager"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content_);
    setFixedSize(kWidth, kHeight);

    if (QScreen* screen = this->screen()) {
        QRect frame(QPoint(0, 0), size());
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    const QByteArray saved = settings_.value(kGeometryKey).toByteArray();
    if (!saved.isEmpty()) restoreGeometry(saved);
}

void ManagerWindow::closeEvent(QCloseEvent* event) {
    settings_.setValue(kGeometryKey, saveGeometry());
    QWidget::closeEvent(event);
}

}  // namespace orrery::plugins_manager
