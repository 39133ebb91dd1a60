#include "plugins_manager/app_delegate.h"

#include <QApplication>
#include <QCloseEvent>
#include <QScreen>
#include <QSettings>

#include "plugins_manager/views/content_view.h"

namespace orrery::plugins_manager {

AppDelegate::AppDelegate(Environment environment) : environment_(std::move(environment)) {}

AppDelegate::~AppDelegate() {
    if (window_) window_->removeEventFilter(this);
}

void AppDelegate::applicationDidFinishLaunching() {
    // 1. A window that exists before ours (a toolkit's start-up window) is closed; its closing does
    //    not end the application, since only the manager window's does.
    const QWidgetList existing = QApplication::topLevelWidgets();
    if (!existing.isEmpty()) existing.first()->close();

    // 2. Titled, closable, minimisable, not resizable.
    window_ = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                                     Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    window_->setFixedSize(kWidth, kHeight);

    // 3. Centred on the screen.
    if (QScreen* screen = window_->screen()) {
        QRect frame(QPoint(0, 0), window_->size());
        frame.moveCenter(screen->availableGeometry().center());
        window_->move(frame.topLeft());
    }

    // 4. A frame saved before takes the place of the centred one.
    {
        const auto settings = environment_.settings();
        const QByteArray saved = settings->value(kFrameAutosaveName).toByteArray();
        if (!saved.isEmpty()) window_->restoreGeometry(saved);
    }

    // 5. The content.
    auto* content = new views::ContentView(*environment_.loginItem, environment_.managerBundle,
                                           environment_.applicationsDirectories, window_.get());
    content->setFixedSize(kWidth, kHeight);

    // 6, 7. No title is set; the delegate keeps the window (it is not deleted on closing).
    window_->setAttribute(Qt::WA_DeleteOnClose, false);

    // 8. Key and in front.
    window_->show();
    window_->raise();
    window_->activateWindow();

    // 9. The delegate hears of the window's moves and of its closing from now on.
    window_->installEventFilter(this);

    // 10. The plug-ins, before the launch returns.
    if (environment_.copyExtraPlugins) environment_.copyExtraPlugins();
}

bool AppDelegate::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_.get()) {
        if (event->type() == QEvent::Move) saveFrame();
        else if (event->type() == QEvent::Close) QCoreApplication::exit(0);
    }
    return QObject::eventFilter(watched, event);
}

void AppDelegate::saveFrame() {
    const auto settings = environment_.settings();
    settings->setValue(kFrameAutosaveName, window_->saveGeometry());
}

}  // namespace orrery::plugins_manager
