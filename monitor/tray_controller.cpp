#include "monitor/tray_controller.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSettings>
#include <QSystemTrayIcon>

#include "monitor/popup_window.h"
#include "monitor/settings_dialog.h"
#include "monitor/start_at_login.h"
#include "monitor/tray_icon_image.h"

namespace orrery::monitor {

TrayController::TrayController(StartAtLogin& startAtLogin, std::function<std::unique_ptr<QSettings>()> settings,
                               std::function<std::int64_t()> clock)
    : startAtLogin_(startAtLogin),
      settingsFactory_(std::move(settings)),
      clock_(std::move(clock)),
      popup_(std::make_unique<PopupWindow>()),
      menu_(std::make_unique<QMenu>()),
      tray_(new QSystemTrayIcon(this)) {
    {
        // The store lives only for this block; applySettings asks the factory for another when it
        // saves.
        auto stored = settingsFactory_();
        settings_ = loadSettings(*stored);
    }
    state_.notices().setThresholds(settings_.thresholds);
    connect(popup_.get(), &PopupWindow::startHelperRequested, this, &TrayController::startHelperRequested);

    menu_->addAction(tr("Show details"), this, &TrayController::showDetails);
    menu_->addAction(tr("Settings…"), this, &TrayController::openSettings);
    loginAction_ = menu_->addAction(tr("Start at login"));
    loginAction_->setCheckable(true);
    loginAction_->setChecked(startAtLogin_.enabled());
    connect(loginAction_, &QAction::toggled, this, [this](bool on) {
        startAtLogin_.setEnabled(on);
        // Shows the state read back, not the one asked for, so a refused change unticks the item
        // again. The blocker keeps setChecked from emitting toggled and running this handler a
        // second time.
        const QSignalBlocker block(loginAction_);
        loginAction_->setChecked(startAtLogin_.enabled());
    });
    menu_->addSeparator();
    menu_->addAction(tr("Quit"), qApp, &QCoreApplication::quit);
    // Re-read when the menu opens: the entry may have been changed elsewhere.
    connect(menu_.get(), &QMenu::aboutToShow, this, [this] {
        const QSignalBlocker block(loginAction_);
        loginAction_->setChecked(startAtLogin_.enabled());
    });
    // The tray icon does not take ownership of the menu; menu_ keeps it alive.
    tray_->setContextMenu(menu_.get());
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason != QSystemTrayIcon::Trigger) return;
        if (popup_->isVisible()) popup_->hide();
        else showDetails();
    });
    updateTray();
}

// Defined here, where PopupWindow is a complete type, because the header only declares it and
// unique_ptr needs the full type to delete it.
TrayController::~TrayController() = default;

void TrayController::showTrayIcon() { tray_->show(); }

void TrayController::apply(const PolledReplies& polled) {
    const auto now = clock_();
    const HelperState before = state_.state();
    const auto due = state_.apply(polled, now);
    // The icon and tooltip are made from the readings and the state alone: with neither changed
    // there is nothing to make again.
    const auto changed = [](const client::CallChange& c) {
        const auto* change = std::get_if<platform::ReplyChange>(&c);
        return change != nullptr && *change != platform::ReplyChange::None;
    };
    show(due, now, changed(polled.model) || changed(polled.bluetooth) || state_.state() != before);
}

void TrayController::apply(const PollOutcome& outcome) {
    const auto now = clock_();
    show(state_.apply(outcome, now), now, true);
}

void TrayController::show(const std::vector<Notice>& due, std::int64_t now, bool trayChanged) {
    for (const Notice& notice : due)
        emit notifyRequested(QString::fromStdString(noticeSummary(notice)), QString::fromStdString(noticeBody(notice)));
    if (trayChanged) updateTray();
    if (popup_->isVisible()) popup_->refresh(state_, settings_.unit, now);
}

void TrayController::updateTray() {
    const HelperState s = state_.state();
    const bool greyed = s == HelperState::Absent || s == HelperState::Failing || s == HelperState::Waiting;
    const auto figure = chooseIconFigure(state_.readings(), settings_.figure, settings_.unit);
    if (iconHold_.takes(figure, greyed)) {
        tray_->setIcon(renderTrayIcon(QString::fromStdString(figure.text), greyed));
        ++iconRenders_;
    }
    QString tooltip;
    switch (s) {
    case HelperState::Waiting: tooltip = tr("Orrery Monitor\nAsking the helper…\n"); break;
    case HelperState::Absent: tooltip = tr("Orrery Monitor\nThe helper is not running.\nOpen the details to start it."); break;
    case HelperState::Failing: tooltip = tr("Orrery Monitor\nThe helper cannot be read.\nOpen the details for why."); break;
    case HelperState::Running:
    case HelperState::Restarting: tooltip = QString::fromStdString(tooltipText(state_.readings(), settings_.unit)); break;
    }
    if (tooltip != tooltip_) {
        tray_->setToolTip(tooltip);
        tooltip_ = tooltip;
        ++tooltipUpdates_;
    }
}

void TrayController::showDetails() { popup_->show(state_, settings_.unit, clock_()); }

void TrayController::applySettings(const MonitorSettings& settings) {
    settings_ = settings;
    state_.notices().setThresholds(settings_.thresholds);
    auto stored = settingsFactory_();
    saveSettings(*stored, settings_);
    updateTray();
    if (popup_->isVisible()) popup_->refresh(state_, settings_.unit, clock_());
}

void TrayController::openSettings() {
    // The figure list is fixed when the dialog is built; readings that arrive while it is open do
    // not change its entries.
    SettingsDialog dialog(settings_, state_.readings(), startAtLogin_.enabled());
    if (dialog.exec() != QDialog::Accepted) return;
    // Compared with the state read after the dialog closes, so the login entry is changed only
    // when it differs from the choice.
    if (dialog.startAtLogin() != startAtLogin_.enabled()) startAtLogin_.setEnabled(dialog.startAtLogin());
    applySettings(dialog.settings());
}

}  // namespace orrery::monitor
