/*
 * Loads and saves the user's choices under three fixed keys. Saving writes the same text forms
 * that loading reads, so the two functions must change together.
 */
#include "monitor/monitor_settings.h"

#include <QSettings>
#include <QStringList>

namespace orrery::monitor {

namespace {
constexpr const char* kFigureKey = "iconFigure";
constexpr const char* kUnitKey = "temperatureUnit";
constexpr const char* kThresholdsKey = "lowBatteryThresholds";
}  // namespace

MonitorSettings loadSettings(QSettings& settings) {
    MonitorSettings values;
    const QString figure = settings.value(kFigureKey).toString();
    if (!figure.isEmpty()) values.figure = figure.toStdString();
    // Any stored text other than "F", or none at all, gives Celsius.
    values.unit = settings.value(kUnitKey).toString() == "F" ? TemperatureUnit::Fahrenheit : TemperatureUnit::Celsius;
    // A stored list replaces the default even when it is empty, so a choice of no thresholds
    // survives a restart.
    if (settings.contains(kThresholdsKey)) {
        std::vector<int> thresholds;
        for (const QString& item : settings.value(kThresholdsKey).toString().split(',', Qt::SkipEmptyParts)) {
            bool ok = false;
            const int t = item.trimmed().toInt(&ok);
            // Bad items are dropped one by one: "20, x,150,10" gives 20 and 10.
            if (ok && t > 0 && t < 100) thresholds.push_back(t);
        }
        values.thresholds = thresholds;
    }
    return values;
}

void saveSettings(QSettings& settings, const MonitorSettings& values) {
    settings.setValue(kFigureKey, QString::fromStdString(values.figure));
    settings.setValue(kUnitKey, values.unit == TemperatureUnit::Fahrenheit ? "F" : "C");
    QStringList thresholds;
    for (int t : values.thresholds) thresholds << QString::number(t);
    settings.setValue(kThresholdsKey, thresholds.join(','));
}

}  // namespace orrery::monitor
