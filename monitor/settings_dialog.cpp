/*
 * Fills a form from the saved settings and the readings held at the moment it opens, then turns
 * the widgets back into a MonitorSettings on request. Nothing is stored or applied here:
 * settings() and startAtLogin() only read the widgets, so the caller runs the dialog, checks that
 * it was accepted and acts on the values. Each figure entry pairs a visible label with its series
 * string as item data, and that string is what gets saved.
 */
#include "monitor/settings_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QSpinBox>

namespace orrery::monitor {

SettingsDialog::SettingsDialog(const MonitorSettings& settings, const Readings& readings, bool startAtLogin, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(tr("Orrery Monitor Settings"));
    auto* form = new QFormLayout(this);
    figure_ = new QComboBox(this);
    figure_->addItem(tr("Hottest CPU or SoC die, else lowest battery"), QString(kAutoFigure));
    for (const auto& row : readings.temperatures)
        figure_->addItem(QString::fromStdString(row.label), QString::fromStdString(temperatureSeries(row.key)));
    for (const auto& row : readings.fans)
        figure_->addItem(QString::fromStdString(row.label), QString::fromStdString(fanSeries(row.key)));
    for (const auto& device : readings.devices)
        for (const auto& part : device.parts)
            figure_->addItem(QString::fromStdString(device.name + (part.part.empty() ? "" : " " + part.part)),
                             QString::fromStdString(batterySeries(device.key, part.part)));
    const int current = figure_->findData(QString::fromStdString(settings.figure));
    // A saved figure missing from the current readings, such as a disconnected battery, is added
    // under its raw series name. Without this, accepting the dialog would silently replace it with
    // another entry.
    if (current < 0) figure_->addItem(QString::fromStdString(settings.figure), QString::fromStdString(settings.figure));
    figure_->setCurrentIndex(current < 0 ? figure_->count() - 1 : current);
    form->addRow(tr("Icon shows"), figure_);

    unit_ = new QComboBox(this);
    // The order matters: settings() takes index 1 as Fahrenheit and anything else as Celsius.
    unit_->addItem("°C");
    unit_->addItem("°F");
    unit_->setCurrentIndex(settings.unit == TemperatureUnit::Fahrenheit ? 1 : 0);
    form->addRow(tr("Temperatures in"), unit_);

    const auto spin = [this](int value) {
        auto* box = new QSpinBox(this);
        box->setRange(0, 99);
        box->setSuffix(" %");
        // Qt shows this text in place of the minimum, so 0 reads as "off".
        box->setSpecialValueText(tr("off"));
        box->setValue(value);
        return box;
    };
    upper_ = spin(!settings.thresholds.empty() ? settings.thresholds[0] : 0);
    lower_ = spin(settings.thresholds.size() > 1 ? settings.thresholds[1] : 0);
    form->addRow(tr("Low-battery notice at"), upper_);
    form->addRow(tr("and again at"), lower_);

    login_ = new QCheckBox(tr("Start at login"), this);
    login_->setChecked(startAtLogin);
    form->addRow(login_);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);
}

MonitorSettings SettingsDialog::settings() const {
    MonitorSettings values;
    values.figure = figure_->currentData().toString().toStdString();
    values.unit = unit_->currentIndex() == 1 ? TemperatureUnit::Fahrenheit : TemperatureUnit::Celsius;
    values.thresholds.clear();
    // Boxes at 0 are left out: upper off and lower 10 gives {10}, which appears in the upper box
    // next time.
    for (const QSpinBox* box : {upper_, lower_})
        if (box->value() > 0) values.thresholds.push_back(box->value());
    return values;
}

bool SettingsDialog::startAtLogin() const { return login_->isChecked(); }

}  // namespace orrery::monitor
