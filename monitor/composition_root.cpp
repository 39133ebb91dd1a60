#include "monitor/composition_root.h"

#include <QApplication>
#include <QSettings>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <filesystem>

#include "monitor/poller.h"
#include "monitor/start_at_login.h"
#include "monitor/tray_controller.h"

namespace orrery::monitor {

int runMonitor(const char* programName, const MonitorOptions& options) {
    int argc = 1;
    char* argv[] = {const_cast<char*>(programName), nullptr};
    QApplication application(argc, argv);
    QCoreApplication::setOrganizationName("orrery");
    QCoreApplication::setApplicationName("OrreryMonitor");
    QGuiApplication::setApplicationDisplayName("Orrery Monitor");
    QGuiApplication::setDesktopFileName(kMonitorIdentifier);
    // The tray item lives on with every window closed.
    QApplication::setQuitOnLastWindowClosed(false);

    std::error_code ec;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
    auto startAtLogin = makeStartAtLogin(ec ? std::filesystem::path(programName) : program);

    const auto started = std::chrono::steady_clock::now();
    // Seconds of a steady clock, offset so that history slots fall on whole minutes of it.
    const auto clock = [started] {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count() + 3600;
    };
    TrayController tray(*startAtLogin, [] { return std::make_unique<QSettings>(); }, clock);

    // Polls on this thread's loop, never waiting; what may take long on a thread of its own.
    Poller poller({}, static_cast<int>(std::lround(options.pollSeconds * 1000)));
    QObject::connect(&poller, &Poller::polled, &tray, qOverload<const PolledReplies&>(&TrayController::apply));
    QThread workerThread;
    workerThread.setObjectName("bus worker");
    auto* worker = new BusWorker();
    worker->moveToThread(&workerThread);
    QObject::connect(&workerThread, &QThread::finished, worker, &QObject::deleteLater);
    QObject::connect(&tray, &TrayController::notifyRequested, worker, &BusWorker::notify, Qt::QueuedConnection);
    QObject::connect(&tray, &TrayController::startHelperRequested, worker, &BusWorker::startHelper, Qt::QueuedConnection);
    QObject::connect(worker, &BusWorker::helperStartFinished, &poller, &Poller::helperStartFinished, Qt::QueuedConnection);
    workerThread.start();

    poller.start();
    tray.showTrayIcon();
    if (options.showDetails) QTimer::singleShot(0, &tray, &TrayController::showDetails);
    const int status = QApplication::exec();
    workerThread.quit();
    workerThread.wait();
    return status;
}

}  // namespace orrery::monitor
