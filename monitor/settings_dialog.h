// The settings window: the icon's figure (automatic, or any sensor or battery now shown), the
// temperature unit, the two low-battery thresholds (0 turns one off) and start at login.
#pragma once

#include <QDialog>

#include "monitor/core/readings.h"
#include "monitor/monitor_settings.h"

class QCheckBox;
class QComboBox;
class QSpinBox;

namespace orrery::monitor {

class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    SettingsDialog(const MonitorSettings& settings, const Readings& readings, bool startAtLogin, QWidget* parent = nullptr);
    [[nodiscard]] MonitorSettings settings() const;
    [[nodiscard]] bool startAtLogin() const;

private:
    QComboBox* figure_;
    QComboBox* unit_;
    QSpinBox* upper_;
    QSpinBox* lower_;
    QCheckBox* login_;
};

}  // namespace orrery::monitor
