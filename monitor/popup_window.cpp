/*
 * Shows the helper's status, a start button when it could help, and a scrolling list of
 * temperatures, fans and batteries. Each refresh() builds the wanted rows as plain data and
 * compares them with those on screen: the widgets are rebuilt only when the rows themselves
 * differ, otherwise new values go into the existing ones. A click on a row opens a chart of its
 * last day, read from the state that the latest refresh() was given.
 */
#include "monitor/popup_window.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "monitor/history_chart.h"
#include "monitor/sparkline.h"
#include "tools/client/client_output.h"

namespace orrery::monitor {

namespace {

// A row that reports a click anywhere on it.
class RowWidget : public QWidget {
public:
    RowWidget(std::function<void()> clicked, QWidget* parent) : QWidget(parent), clicked_(std::move(clicked)) {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        // The press alone does nothing: releasing outside the row cancels the click.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) clicked_();
    }

private:
    std::function<void()> clicked_;
};

QLabel* plainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(parent);
    // QLabel guesses the format by default, so a device name containing tags would otherwise be
    // drawn as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

QString q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

PopupWindow::PopupWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setWindowTitle(tr("Orrery Monitor"));
    auto* layout = new QVBoxLayout(this);
    status_ = plainLabel({}, this);
    status_->setWordWrap(true);
    start_ = new QPushButton(tr("Start the helper"), this);
    connect(start_, &QPushButton::clicked, this, &PopupWindow::startHelperRequested);
    layout->addWidget(status_);
    layout->addWidget(start_, 0, Qt::AlignLeft);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // With no horizontal bar, rows have to fit the width; rebuild() lets long names shrink for
    // that.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    rowsHost_ = new QWidget(scroll);
    rowsLayout_ = new QVBoxLayout(rowsHost_);
    rowsLayout_->setSpacing(2);
    scroll->setWidget(rowsHost_);
    layout->addWidget(scroll, 1);
    resize(420, 560);
}

void PopupWindow::show(const MonitorState& state, TemperatureUnit unit, std::int64_t nowSeconds) {
    // Filling the window first keeps old figures from appearing when it opens.
    refresh(state, unit, nowSeconds);
    QWidget::show();
    raise();
    activateWindow();
}

void PopupWindow::refresh(const MonitorState& state, TemperatureUnit unit, std::int64_t nowSeconds) {
    // Only the address is kept, and openChart() reads through it on a later click, so the state
    // must outlive this window or be replaced by another refresh().
    state_ = &state;
    now_ = nowSeconds;
    unit_ = unit;
    QString status;
    bool offerStart = false;
    // The start button is offered only when the helper is absent or failing; while it restarts,
    // its last figures stay and no button is shown.
    switch (state.state()) {
    case HelperState::Waiting: status = tr("Asking the helper…"); break;
    case HelperState::Running:
        if (!state.problem().empty()) status = tr("Part of the helper's data is missing: %1").arg(q(state.problem()));
        break;
    case HelperState::Restarting: status = tr("The helper is restarting; the figures below are its last ones."); break;
    case HelperState::Absent:
        status = tr("The helper is not running.");
        offerStart = true;
        break;
    case HelperState::Failing:
        status = tr("The helper cannot be read: %1").arg(q(state.problem()));
        offerStart = true;
        break;
    }
    status_->setText(status);
    status_->setVisible(!status.isEmpty());
    start_->setVisible(offerStart);

    const Readings& r = state.readings();
    std::vector<Row> rows;
    // Headings and notes use "#" and "!" in place of a series name. Real series begin with "t:",
    // "f:" or "b:", so they cannot clash.
    const auto section = [&](const QString& name) { rows.push_back({"#", name, {}, {}}); };
    const auto note = [&](const QString& text) { rows.push_back({"!", text, {}, {}}); };
    const QString degrees = unit == TemperatureUnit::Celsius ? "°C" : "°F";

    section(tr("Temperatures"));
    // The count runs on past the limit while rows stop being added, so the remainder comes out
    // right: three rows too many give "and 3 more".
    int count = 0;
    for (const auto& row : r.temperatures)
        if (++count <= kMaxRowsPerSection)
            rows.push_back({temperatureSeries(row.key), q(row.label), q(formatTemperature(row.celsius, unit)), degrees});
    if (count > kMaxRowsPerSection) note(tr("and %1 more").arg(count - kMaxRowsPerSection));
    if (state.noSensors()) {
        // What the helper says it misses, when it says; its words are data, shown as plain text.
        const std::string missing = state.sensorSources() ? client::missingSensorSources(*state.sensorSources()) : std::string();
        note(missing.empty()
                 ? tr("No temperatures or fans: the helper finds no sensor source on this machine (no SMC and no HID sensors).")
                 : tr("No temperatures or fans: %1.").arg(q(missing)));
    }

    section(tr("Fans"));
    count = 0;
    for (const auto& row : r.fans)
        if (++count <= kMaxRowsPerSection)
            rows.push_back({fanSeries(row.key), q(row.label),
                            q(formatRpm(row.rpm) + " (min " + formatRpm(row.minRpm) + ", max " + formatRpm(row.maxRpm) + ")"),
                            "rpm"});
    if (count > kMaxRowsPerSection) note(tr("and %1 more").arg(count - kMaxRowsPerSection));

    section(tr("Batteries"));
    count = 0;
    for (const auto& device : r.devices) {
        for (const auto& part : device.parts) {
            // The limit applies to batteries, not devices: earbuds with a case can use three rows.
            // Going on instead of leaving the loop keeps the total correct.
            if (++count > kMaxRowsPerSection) continue;
            QString label = q(device.name);
            if (!part.part.empty()) label += " " + q(part.part);
            QString value = q(formatLevel(part.level));
            // The flag belongs to the device, so each of its parts gets the sign; an unknown
            // charging state shows none.
            if (device.charging.value_or(false)) value += " \u26A1";
            rows.push_back({batterySeries(device.key, part.part), label, value, "%"});
        }
    }
    if (count > kMaxRowsPerSection) note(tr("and %1 more").arg(count - kMaxRowsPerSection));
    if (state.noDevices()) note(tr("No Bluetooth batteries."));

    // Values and units are left out of the comparison, since they are updated in place. The size
    // check must come first because std::equal reads as many elements of shown_ as rows has.
    const bool sameRows = rows.size() == shown_.size() &&
                          std::equal(rows.begin(), rows.end(), shown_.begin(), [](const Row& a, const Row& b) {
                              return a.series == b.series && a.label == b.label;
                          });
    // From here on shown_ and rows have the same length and order, which the shared index below
    // relies on.
    if (!sameRows) rebuild(rows);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        shown_[i].value = rows[i].value;
        shown_[i].unit = rows[i].unit;
        const auto it = widgets_.find(rows[i].series);
        // Headings and notes have no entry in widgets_.
        if (it == widgets_.end()) continue;
        it->second.first->setText(rows[i].value);
        // A series without history leaves its sparkline as it was.
        if (const auto* history = state.history().find(rows[i].series)) it->second.second->setValues(history->lastHour(nowSeconds));
    }
}

void PopupWindow::rebuild(const std::vector<Row>& rows) {
    // takeAt() hands over the item but not its widget, so both are deleted; a row's labels and
    // sparkline go with it as children. The closing stretch has no widget, and deleting null does
    // nothing.
    while (QLayoutItem* item = rowsLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // The map holds plain pointers to the labels and sparklines just deleted, so it is emptied
    // before new rows are added.
    widgets_.clear();
    shown_ = rows;
    for (const Row& row : rows) {
        if (row.series == "#" || row.series == "!") {
            auto* label = plainLabel(row.label, rowsHost_);
            if (row.series == "#") {
                QFont font = label->font();
                font.setBold(true);
                label->setFont(font);
                label->setContentsMargins(0, 8, 0, 2);
            } else {
                label->setWordWrap(true);
                label->setEnabled(false);
            }
            rowsLayout_->addWidget(label);
            continue;
        }
        // The click handler needs its own copy: the row belongs to a list that is gone once
        // refresh() returns.
        const std::string series = row.series;
        auto* widget = new RowWidget([this, series] { openChart(QString::fromStdString(series)); }, rowsHost_);
        auto* line = new QHBoxLayout(widget);
        line->setContentsMargins(4, 1, 4, 1);
        auto* name = plainLabel(row.label, widget);
        name->setToolTip(row.label);
        // Ignoring the name's natural width lets a long one be cut off instead of pushing the
        // value and sparkline out of view; the tooltip still gives it in full.
        name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        name->setMinimumWidth(60);
        auto* value = plainLabel(row.value, widget);
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        auto* spark = new Sparkline(widget);
        line->addWidget(name, 1);
        line->addWidget(value);
        line->addWidget(spark);
        rowsLayout_->addWidget(widget);
        widgets_[series] = {value, spark};
    }
    // The stretch takes the spare height, so a short list stays at the top.
    rowsLayout_->addStretch(1);
}

// isVisibleTo() tells whether the label would show if the window did, so the answer also holds
// while the popup is hidden.
QString PopupWindow::statusText() const { return status_->isVisibleTo(this) ? status_->text() : QString(); }

bool PopupWindow::offersStart() const { return start_->isVisibleTo(this); }

QStringList PopupWindow::rowTexts() const {
    QStringList out;
    for (const Row& row : shown_) {
        if (row.series == "#") out << "# " + row.label;
        else if (row.series == "!") out << "! " + row.label;
        else out << row.label + "\t" + row.value;
    }
    return out;
}

void PopupWindow::openChart(const QString& series) {
    // There is nothing to chart before the first refresh().
    if (!state_) return;
    const auto* history = state_->history().find(series.toStdString());
    // If the series has no row on screen, its raw name serves as the title and the unit stays
    // empty.
    QString title = series, unit;
    for (const Row& row : shown_)
        if (row.series == series.toStdString()) title = row.label, unit = row.unit;
    // With no history a day of NaN slots gives an empty chart. The conversion below changes only
    // this copy, so 50 becomes 122 on the chart while the history stays in Celsius, and NaN gaps
    // remain gaps.
    std::vector<float> day = history ? history->lastDay(now_) : std::vector<float>(kDaySlots, NAN);
    // Temperatures are kept in degrees Celsius.
    if (series.startsWith("t:") && unit_ == TemperatureUnit::Fahrenheit)
        for (float& v : day) v = v * 9.0f / 5.0f + 32.0f;
    auto* chart = new HistoryChart(title, unit, day, this);
    chart->setObjectName("historyChart");
    // The popup is the chart's parent and would otherwise keep each closed chart in memory until
    // its own end.
    chart->setAttribute(Qt::WA_DeleteOnClose);
    chart->setWindowFlag(Qt::Window);
    chart->show();
}

}  // namespace orrery::monitor
