// The popup: the helper's state when it is not plainly running (with a button that asks the bus to
// start it), then Temperatures, Fans and Batteries, one row each with its figure and a sparkline of
// the last hour. Clicking a row opens its 24-hour chart. Every text from the helper is set as plain
// text. At most kMaxRowsPerSection rows per section are shown; the rest are counted.
#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "monitor/core/figures.h"
#include "monitor/core/monitor_state.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace orrery::monitor {

class Sparkline;

inline constexpr int kMaxRowsPerSection = 100;

class PopupWindow : public QWidget {
    Q_OBJECT
public:
    explicit PopupWindow(QWidget* parent = nullptr);

    void show(const MonitorState& state, TemperatureUnit unit, std::int64_t nowSeconds);
    // Refreshes what is shown (call while visible).
    void refresh(const MonitorState& state, TemperatureUnit unit, std::int64_t nowSeconds);

    // What is shown, for tests: the status text, whether the start button is offered, and each
    // row's "label\tvalue" in order (section headers as "# name").
    [[nodiscard]] QString statusText() const;
    [[nodiscard]] bool offersStart() const;
    [[nodiscard]] QStringList rowTexts() const;
    // Opens the chart of a row's series (as a click on the row does).
    void openChart(const QString& series);

signals:
    void startHelperRequested();

private:
    struct Row {
        std::string series;
        QString label;
        QString value;
        QString unit;
    };
    void rebuild(const std::vector<Row>& rows);

    QLabel* status_;
    QPushButton* start_;
    QWidget* rowsHost_;
    QVBoxLayout* rowsLayout_;
    std::vector<Row> shown_;
    std::map<std::string, std::pair<QLabel*, Sparkline*>> widgets_;
    const MonitorState* state_ = nullptr;
    std::int64_t now_ = 0;
    TemperatureUnit unit_ = TemperatureUnit::Celsius;
};

}  // namespace orrery::monitor
