// Reference for the monitor's bench: the least a Qt tray program is, built like the monitor (Qt
// Widgets, same flags): one QSystemTrayIcon with one drawn icon, a menu with Quit, nothing else.
#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QPixmap pixmap(22, 22);
    pixmap.fill(Qt::darkGray);
    QPainter(&pixmap).drawText(pixmap.rect(), Qt::AlignCenter, "42");
    QSystemTrayIcon tray{QIcon(pixmap)};
    QMenu menu;
    menu.addAction("Quit", &application, &QCoreApplication::quit);
    tray.setContextMenu(&menu);
    tray.show();
    return QApplication::exec();
}
