// The manager's whole object graph in its own process, driven from inside like a user would: the
// end-to-end tests and the screenshot script run it, since the shipped program takes no input other
// than the window system's.
//
//   manager_driver <manager bundle> clicks [<path>]   clicks the switch twice, printing "on"/"off"
//                                                     after each click (and whether <path> exists
//                                                     then: "present"/"absent"), then closes the
//                                                     window; exit status is the program's
//   manager_driver <manager bundle> screenshot <png>  saves the window as the window system shows
//                                                     it, then closes it
//   manager_driver <manager bundle> warning           prints the install-location warning's text
//                                                     as shown, or "hidden", then closes the window
//
// A driver still running after 30 seconds (say, held by a modal alert nobody answers) ends itself
// with status 124.
#include <QApplication>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/process_platform.h"
#include "plugins_manager/composition_root.h"
#include "plugins_manager/manager_window.h"
#include "plugins_manager/views/content_view.h"
#include "plugins_manager/views/install_location_warning.h"
#include "plugins_manager/views/switch_button.h"

namespace {

using orrery::plugins_manager::ManagerWindow;

void clickAndReport(ManagerWindow& window, const std::string& watched) {
    auto* toggle = window.findChild<orrery::plugins_manager::views::SwitchButton*>();
    if (toggle == nullptr) {
        QCoreApplication::exit(3);
        return;
    }
    toggle->click();
    std::string line = toggle->isChecked() ? "on" : "off";
    if (!watched.empty()) line += std::filesystem::exists(watched) ? " present" : " absent";
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <manager bundle> clicks [<path>] | screenshot <png> | warning\n", argv[0]);
        return 2;
    }
    if (auto prepared = orrery::platform::preparePlatform(); !prepared) {
        std::fprintf(stderr, "manager_driver: %s\n", prepared.error().c_str());
        return 1;
    }
    const std::string mode = argv[2];
    const std::string argument = argc > 3 ? argv[3] : "";
    orrery::plugins_manager::ManagerLaunch launch;
    launch.managerBundle = argv[1];
    launch.started = [mode, argument](ManagerWindow& window) {
        ManagerWindow* w = &window;
        QTimer::singleShot(30000, [] { std::_Exit(124); });
        if (mode == "clicks") {
            // Each step in its own turn of the loop, so that work a click posts runs before the next.
            QTimer::singleShot(0, w, [w, argument] {
                clickAndReport(*w, argument);
                QTimer::singleShot(0, w, [w, argument] {
                    clickAndReport(*w, argument);
                    QTimer::singleShot(0, w, [w] { w->close(); });
                });
            });
        } else if (mode == "screenshot") {
            // Leave the window system time to map and paint the window.
            QTimer::singleShot(1500, w, [w, argument] {
                const QPixmap shot = w->screen()->grabWindow(w->winId());
                if (!shot.save(QString::fromStdString(argument), "PNG")) QCoreApplication::exit(4);
                else w->close();
            });
        } else if (mode == "warning") {
            QTimer::singleShot(0, w, [w] {
                const auto* warning = w->content()->warning();
                const std::string text = warning->isVisible() ? warning->text().toStdString() : "hidden";
                std::printf("%s\n", text.c_str());
                std::fflush(stdout);
                w->close();
            });
        } else {
            QTimer::singleShot(0, [] { QCoreApplication::exit(2); });
        }
    };
    return orrery::plugins_manager::runPluginsManager(argv[0], launch);
}
