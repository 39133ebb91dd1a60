// The monitor's settings in QSettings (organisation "orrery", application "OrreryMonitor"): the
// icon's figure, the temperature unit, the low-battery thresholds. Values that do not read back
// as one of the choices give the default.
#pragma once

#include <string>
#include <vector>

#include "monitor/core/figures.h"
#include "monitor/core/notices.h"

class QSettings;

namespace orrery::monitor {

struct MonitorSettings {
    std::string figure = kAutoFigure;
    TemperatureUnit unit = TemperatureUnit::Celsius;
    std::vector<int> thresholds = kDefaultThresholds;
};

MonitorSettings loadSettings(QSettings& settings);
void saveSettings(QSettings& settings, const MonitorSettings& values);

}  // namespace orrery::monitor
