// The figures the tray shows: the icon's short text, the three-line tooltip, and temperatures in
// the unit the user picked. Pure functions of the readings and the settings.
#pragma once

#include <optional>
#include <string>

#include "monitor/core/readings.h"

namespace orrery::monitor {

enum class TemperatureUnit { Celsius, Fahrenheit };

// "47.3 °C" / "117.1 °F" (one decimal); "?" when absent.
std::string formatTemperature(std::optional<double> celsius, TemperatureUnit unit);
// Whole degrees without the unit letter, for the icon: "47°".
std::string shortTemperature(double celsius, TemperatureUnit unit);
std::string formatRpm(std::optional<double> rpm);
std::string formatLevel(std::optional<double> level);

// What the icon shows: "auto" (the hottest CPU or SoC die temperature, else the lowest battery
// level), or one history series ("t:<key>", "b:<key>:<part>", "f:<key>").
inline constexpr const char* kAutoFigure = "auto";

struct IconFigure {
    std::string text;    // at most a few characters: "47°", "19%"; empty when there is nothing
    std::string series;  // the series shown, empty when nothing
    bool battery = false;
    // The figure the text rounds, in the text's unit, and the text's step (1 degree, 1 %, 100 rpm).
    double value = __builtin_nan("");
    double step = 1;
};

IconFigure chooseIconFigure(const Readings& readings, const std::string& choice, TemperatureUnit unit);

// Whether the icon is to show a new figure in place of the one it shows: another series or
// greying, or another text whose value has moved at least half a step from the value last shown.
// A reading that wavers across a rounding boundary (47.4, 47.6, 47.4 …) then leaves the icon as it
// is instead of redrawing it at every poll, and the text shown is never a whole step off.
class IconHold {
public:
    bool takes(const IconFigure& figure, bool greyed);
    // The figure and greying last taken (none yet: an empty text, not greyed).
    [[nodiscard]] const IconFigure& shown() const { return figure_; }
    [[nodiscard]] bool greyed() const { return greyed_; }

private:
    bool shown_ = false;
    bool greyed_ = false;
    IconFigure figure_;
};

// The hottest die temperature (else the hottest of any) and the lowest battery part.
const TemperatureRow* hottestTemperature(const Readings& readings);
struct LowestBattery {
    const DeviceRow* device = nullptr;
    const BatteryPart* part = nullptr;
};
LowestBattery lowestBattery(const Readings& readings);

// Three lines: temperature, fans, batteries. Tray hosts read a tooltip as markup (HTML or Pango)
// or as text, so names taken from the helper go in as `inertName` makes them.
std::string tooltipText(const Readings& readings, TemperatureUnit unit);

// `name` safe inside any host's tooltip: '<', '>' and '&' become look-alikes that no markup reads
// (‹ › ＆), and the name is a bidirectional isolate (U+2068 … U+2069), so a direction mark in it
// cannot reorder the rest of the line.
std::string inertName(const std::string& name);

}  // namespace orrery::monitor
