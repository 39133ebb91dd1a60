// Screenshots of the monitor for the README (scripts/monitor-screenshots.sh), on the X server of
// $DISPLAY:
//   orrery_monitor_driver popup OUT.png         the popup after a day of history
//   orrery_monitor_driver chart OUT.png SERIES  the 24-hour chart of one series ("t:<key>", …)
//   orrery_monitor_driver screen OUT.png X Y W H  a part of the screen (the tray under a panel)
// The popup and the chart start from the running helper's real replies (read once through the
// client library) and replay a day of them in virtual time, each figure moved along a slow wave
// and the batteries running down, so the sparklines and the chart have something to draw.
#include <QApplication>
#include <QPixmap>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <cmath>
#include <cstdio>

#include "monitor/popup_window.h"
#include "monitor/start_at_login.h"
#include "monitor/tray_controller.h"
#include "tools/client/helper_client.h"

namespace {

using namespace orrery;
using namespace orrery::monitor;

class NoLogin final : public StartAtLogin {
public:
    bool enabled() const override { return false; }
    std::string setEnabled(bool) override { return {}; }
};

// `reply` with every numeric "value" (and battery level) moved for the moment `t` of the day.
platform::ReplyDictionary at(const platform::ReplyDictionary& reply, std::int64_t t, bool batteries) {
    platform::ReplyDictionary out = reply;
    int index = 0;
    for (auto& [key, entry] : out) {
        ++index;
        for (auto& [name, value] : entry) {
            const double phase = static_cast<double>(t) / 3600.0 + index * 0.7;
            if (!batteries && name == "value" && value.isDouble())
                value = Value(value.real() + 6.0 * std::sin(phase) + 2.0 * std::sin(phase * 7.3));
            else if (!batteries && name == "value" && value.isInteger() && value.integer() >= 0)
                value = Value(static_cast<std::int64_t>(1400 + 600 * (1 + std::sin(phase))));
            else if (batteries && name.starts_with("batteryLevel") && value.isInteger())
                value = Value(std::max<std::int64_t>(5, value.integer() - t / 2400));
        }
    }
    return out;
}

int shoot(QWidget& widget, const char* path) {
    widget.repaint();
    QApplication::processEvents();
    if (!widget.grab().save(path)) {
        std::fprintf(stderr, "cannot write %s\n", path);
        return 1;
    }
    std::printf("wrote %s\n", path);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: orrery_monitor_driver popup|chart|screen OUT.png [SERIES | X Y W H]\n", stderr);
        return 2;
    }
    QApplication application(argc, argv);
    const std::string mode = argv[1];
    if (mode == "screen") {
        if (argc < 7) return 2;
        const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0, std::atoi(argv[3]), std::atoi(argv[4]),
                                                                          std::atoi(argv[5]), std::atoi(argv[6]));
        return shot.save(argv[2]) ? 0 : 1;
    }

    client::HelperClient helper;
    auto model = helper.call(client::Request::Model);
    auto bluetooth = helper.call(client::Request::Bluetooth);
    if (std::holds_alternative<client::CallFailure>(model) || std::holds_alternative<client::CallFailure>(bluetooth)) {
        std::fputs("the helper does not answer\n", stderr);
        return 1;
    }
    const auto& modelReply = std::get<platform::ReplyDictionary>(model);
    const auto& btReply = std::get<platform::ReplyDictionary>(bluetooth);

    QTemporaryDir settings;
    NoLogin login;
    std::int64_t now = 0;
    TrayController tray(login, [&] { return std::make_unique<QSettings>(settings.path() + "/m.ini", QSettings::IniFormat); },
                        [&] { return now; });
    // A day at one poll a minute, then the last hour at the poll's 5 seconds.
    for (now = 60; now < 86400 - 3600; now += 60) tray.apply({at(modelReply, now, false), at(btReply, now, true)});
    for (; now <= 86400; now += 5) tray.apply({at(modelReply, now, false), at(btReply, now, true)});
    now = 86400;

    tray.showDetails();
    PopupWindow& popup = tray.popup();
    // Tall enough for every section of the simulated machine.
    popup.resize(460, 1180);
    if (mode == "popup") return shoot(popup, argv[2]);
    if (mode == "chart" && argc >= 4) {
        popup.openChart(argv[3]);
        auto* chart = popup.findChild<QWidget*>("historyChart");
        if (!chart) return 1;
        QApplication::processEvents();
        return shoot(*chart, argv[2]);
    }
    return 2;
}
