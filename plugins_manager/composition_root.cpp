#include "plugins_manager/composition_root.h"

#include <QApplication>
#include <QLocale>
#include <QSettings>
#include <QTranslator>
#include <iostream>
#include <memory>
#include <utility>

#include "common/settings.h"
#include "platform/bundle.h"
#include "platform/containers.h"
#include "platform/login_items.h"
#include "platform/manager_platform.h"
#include "plugins_manager/copy_shipped_plugins.h"
#include "plugins_manager/helper_login_item.h"
#include "plugins_manager/manager_window.h"
#include "plugins_manager/views/after_next_paint.h"
#include "plugins_manager/views/message_box_alert.h"

namespace orrery::plugins_manager {

void showThenCopyPlugins(QWidget& window, std::function<void()> copyPlugins) {
    // Watched from before the show: a platform may paint the window while showing it.
    if (copyPlugins) views::afterNextPaint(window, std::move(copyPlugins));
    window.show();
    window.raise();
    window.activateWindow();
}

int runPluginsManager(const char* programName, const ManagerLaunch& launch) {
    // The program takes no command line: the toolkit gets none of its own options either.
    int argc = 1;
    char* argv[] = {const_cast<char*>(programName), nullptr};
    QApplication application(argc, argv);
    QCoreApplication::setOrganizationName("orrery");
    QCoreApplication::setApplicationName("OrreryPluginsManager");

    std::filesystem::path managerBundle;
    if (launch.managerBundle) managerBundle = *launch.managerBundle;
    else if (auto bundle = platform::mainBundle()) managerBundle = bundle->bundlePath();
    const platform::Bundle bundle(managerBundle);

    // Texts are looked up in the bundle's translations; without one the English source is shown.
    QTranslator translator;
    if (!managerBundle.empty() &&
        translator.load(QLocale(), "OrreryPluginsManager", "_",
                        QString::fromStdString((bundle.resourcesPath() / "translations").string())))
        QCoreApplication::installTranslator(&translator);

    platform::LoginItems& loginItems = platform::loginItems();
    std::unique_ptr<platform::Alert> alert = platform::makePlatformAlert();
    if (!alert) alert = std::make_unique<views::MessageBoxAlert>();
    HelperLoginItem loginItem(loginItems, *alert, managerBundle, std::string(HelperBundleIdentifier), std::cerr);

    const std::unique_ptr<QSettings> settings = openWindowSettings(std::cerr);
    ManagerWindow window(loginItem, managerBundle, platform::localApplicationsDirectories(), settings.get());

    std::optional<std::filesystem::path> plugIns;
    if (!managerBundle.empty()) plugIns = bundle.builtInPlugInsPath();
    bool copied = false;
    const auto copyPlugins = [&plugIns, &copied] {
        if (std::exchange(copied, true)) return;
        // Whichever program of the group comes first creates the container, private to the user.
        copyShippedPlugins(plugIns, platform::provisionGroupContainer(SharedGroupIdentifier));
    };
    showThenCopyPlugins(window, [&] {
        copyPlugins();
        if (launch.started) launch.started(window);
    });

    const int status = QApplication::exec();
    // Every launch copies the plug-ins, even one whose window closed before its first frame.
    copyPlugins();
    return status;
}

}  // namespace orrery::plugins_manager
