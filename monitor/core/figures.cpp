#include "monitor/core/figures.h"

#include <cmath>
#include <cstdio>

namespace orrery::monitor {

namespace {

double inUnit(double celsius, TemperatureUnit unit) {
    return unit == TemperatureUnit::Celsius ? celsius : celsius * 9.0 / 5.0 + 32.0;
}

std::string partLabel(const DeviceRow& device, const BatteryPart& part) {
    return part.part.empty() ? device.name : device.name + " " + part.part;
}

}  // namespace

// Working byte by byte is sound for UTF-8: every byte of a multi-byte character is 0x80 or above,
// so none can match the three ASCII characters replaced here.
std::string inertName(const std::string& name) {
    std::string out = "\u2068";
    for (char c : name) {
        if (c == '<') out += "\u2039";
        else if (c == '>') out += "\u203A";
        else if (c == '&') out += "\uFF06";
        else out += c;
    }
    return out + "\u2069";
}

// Finiteness is tested before conversion. For example, 37.5 Celsius becomes 37.5 * 9 / 5 + 32,
// shown as 99.5 in Fahrenheit.
std::string formatTemperature(std::optional<double> celsius, TemperatureUnit unit) {
    if (!celsius || !std::isfinite(*celsius)) return "?";
    char text[48];
    std::snprintf(text, sizeof text, "%.1f \u00B0%s", inUnit(*celsius, unit), unit == TemperatureUnit::Celsius ? "C" : "F");
    return text;
}

// The limit applies after conversion, so 540 Celsius shows as a number in Celsius but as "?" in
// Fahrenheit, where it is 1004. It also keeps lround within range.
std::string shortTemperature(double celsius, TemperatureUnit unit) {
    const double v = inUnit(celsius, unit);
    if (!std::isfinite(v) || std::fabs(v) >= 1000) return "?";
    return std::to_string(std::lround(v)) + "\u00B0";
}

// The bound keeps llround within its range. Halves round away from zero, so 1200.5 gives "1201
// rpm".
std::string formatRpm(std::optional<double> rpm) {
    if (!rpm || !std::isfinite(*rpm) || std::fabs(*rpm) >= 1e9) return "?";
    return std::to_string(std::llround(*rpm)) + " rpm";
}

std::string formatLevel(std::optional<double> level) {
    if (!level || !std::isfinite(*level) || std::fabs(*level) >= 1e9) return "?";
    return std::to_string(std::llround(*level)) + "%";
}

// The first pass looks at die sensors alone and the second at every row, so a die at 55 wins over
// another sensor at 70. Rows without a value are skipped, and the earlier row wins a tie.
const TemperatureRow* hottestTemperature(const Readings& readings) {
    const TemperatureRow* hottest = nullptr;
    for (bool dieOnly : {true, false}) {
        for (const auto& row : readings.temperatures) {
            if (!row.celsius || (dieOnly && !row.die)) continue;
            if (!hottest || *row.celsius > *hottest->celsius) hottest = &row;
        }
        if (hottest) return hottest;
    }
    return nullptr;
}

// Both pointers are set together or stay null together, so callers need to test only one. The
// strict comparison keeps the first of equal levels.
LowestBattery lowestBattery(const Readings& readings) {
    LowestBattery lowest;
    for (const auto& device : readings.devices)
        for (const auto& part : device.parts)
            if (part.level && (!lowest.part || *part.level < *lowest.part->level)) lowest = {&device, &part};
    return lowest;
}

IconFigure chooseIconFigure(const Readings& readings, const std::string& choice, TemperatureUnit unit) {
    if (choice != kAutoFigure) {
        for (const auto& row : readings.temperatures)
            if (temperatureSeries(row.key) == choice && row.celsius)
                return {shortTemperature(*row.celsius, unit), choice, false, inUnit(*row.celsius, unit)};
        for (const auto& device : readings.devices)
            for (const auto& part : device.parts)
                if (batterySeries(device.key, part.part) == choice && part.level)
                    return {formatLevel(part.level), choice, true, *part.level};
        for (const auto& row : readings.fans)
            if (fanSeries(row.key) == choice && row.rpm) {
                // Thousands of rpm in two or three characters: "1.2k".
                char text[16];
                std::snprintf(text, sizeof text, "%.1fk", std::fmin(*row.rpm, 99999.0) / 1000.0);
                return {text, choice, false, *row.rpm, 100};
            }
        // The chosen sensor is gone: fall back to the default figure.
    }
    // Auto: the hottest temperature that has only die sensors, else the lowest battery.
    const TemperatureRow* hottest = nullptr;
    for (const auto& row : readings.temperatures)
        if (row.die && row.celsius && (!hottest || *row.celsius > *hottest->celsius)) hottest = &row;
    if (hottest)
        return {shortTemperature(*hottest->celsius, unit), temperatureSeries(hottest->key), false, inUnit(*hottest->celsius, unit)};
    if (const auto lowest = lowestBattery(readings); lowest.part)
        return {formatLevel(lowest.part->level), batterySeries(lowest.device->key, lowest.part->part), true,
                lowest.part->level.value_or(__builtin_nan(""))};
    return {};
}

bool IconHold::takes(const IconFigure& figure, bool greyed) {
    const bool moved = !std::isfinite(figure.value) || !std::isfinite(figure_.value) ||
                       std::fabs(figure.value - figure_.value) >= figure.step / 2;
    if (shown_ && greyed == greyed_ && figure.series == figure_.series && (figure.text == figure_.text || !moved))
        return false;
    shown_ = true;
    greyed_ = greyed;
    figure_ = figure;
    return true;
}

std::string tooltipText(const Readings& readings, TemperatureUnit unit) {
    std::string first = "No temperatures";
    if (const auto* hottest = hottestTemperature(readings))
        first = "Hottest: " + formatTemperature(hottest->celsius, unit) + " (" + inertName(hottest->label) + ")";
    std::string second = "No fans";
    // Fans without a speed are skipped. Speeds of 1200 and 1800 give "Fans: 1200 rpm to 1800 rpm";
    // if no fan has a speed, low and high are both empty, compare equal and give a single "?".
    if (!readings.fans.empty()) {
        std::optional<double> low, high;
        for (const auto& fan : readings.fans) {
            if (!fan.rpm) continue;
            low = low ? std::fmin(*low, *fan.rpm) : *fan.rpm;
            high = high ? std::fmax(*high, *fan.rpm) : *fan.rpm;
        }
        second = readings.fans.size() == 1 ? "Fan: " + formatRpm(low)
                                           : "Fans: " + formatRpm(low) + (low == high ? "" : " to " + formatRpm(high));
    }
    std::string third = "No batteries";
    if (const auto lowest = lowestBattery(readings); lowest.part)
        third = "Lowest battery: " + formatLevel(lowest.part->level) + " (" + inertName(partLabel(*lowest.device, *lowest.part)) + ")";
    return first + "\n" + second + "\n" + third;
}

}  // namespace orrery::monitor
