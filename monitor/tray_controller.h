// The tray item and everything it opens: it takes each poll's outcome, sends the notices due,
// redraws the icon only when its figure has moved (IconHold) or its greying changes, sets the
// tooltip only when it changes,
// and refreshes the popup only while it is open. The menu: Show details, Settings, Start at login,
// Quit; a left click opens or closes the popup.
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

#include "monitor/core/figures.h"
#include "monitor/core/monitor_state.h"
#include "monitor/monitor_settings.h"

class QAction;
class QMenu;
class QSettings;
class QSystemTrayIcon;

namespace orrery::monitor {

class PopupWindow;
class StartAtLogin;

class TrayController : public QObject {
    Q_OBJECT
public:
    TrayController(StartAtLogin& startAtLogin, std::function<std::unique_ptr<QSettings>()> settings,
                   std::function<std::int64_t()> clock);
    ~TrayController() override;

    void showTrayIcon();

    [[nodiscard]] const MonitorState& state() const { return state_; }
    [[nodiscard]] PopupWindow& popup() { return *popup_; }
    [[nodiscard]] QSystemTrayIcon& trayIcon() { return *tray_; }
    [[nodiscard]] QMenu& menu() { return *menu_; }
    // The icon's text and how many times the icon and tooltip were set (tests and the bench).
    [[nodiscard]] QString iconText() const { return QString::fromStdString(iconHold_.shown().text); }
    [[nodiscard]] bool iconGreyed() const { return iconHold_.greyed(); }
    [[nodiscard]] int iconRenders() const { return iconRenders_; }
    [[nodiscard]] int tooltipUpdates() const { return tooltipUpdates_; }
    void applySettings(const MonitorSettings& settings);

public slots:
    // A poll as the poller reads it.
    void apply(const orrery::monitor::PolledReplies& polled);
    // The same for replies given whole (tests, the screenshots' driver).
    void apply(const orrery::monitor::PollOutcome& outcome);
    void showDetails();
    void openSettings();

signals:
    void notifyRequested(const QString& summary, const QString& body);
    void startHelperRequested();

private:
    void show(const std::vector<Notice>& due, std::int64_t now, bool trayChanged);
    void updateTray();

    StartAtLogin& startAtLogin_;
    std::function<std::unique_ptr<QSettings>()> settingsFactory_;
    std::function<std::int64_t()> clock_;
    MonitorSettings settings_;
    MonitorState state_;
    std::unique_ptr<PopupWindow> popup_;
    std::unique_ptr<QMenu> menu_;
    QSystemTrayIcon* tray_;
    QAction* loginAction_;
    // What the icon shows.
    IconHold iconHold_;
    QString tooltip_;
    int iconRenders_ = 0;
    int tooltipUpdates_ = 0;
};

}  // namespace orrery::monitor
