// The larger chart of one series over the last 24 hours (one point a minute), in a window of its
// own. Gaps in the history break the line.
#pragma once

#include <QDialog>
#include <QString>
#include <vector>

namespace orrery::monitor {

class HistoryChart : public QDialog {
    Q_OBJECT
public:
    HistoryChart(const QString& title, const QString& unit, const std::vector<float>& lastDay, QWidget* parent = nullptr);
    // Points drawn (tests).
    [[nodiscard]] int pointCount() const { return points_; }

private:
    int points_ = 0;
};

}  // namespace orrery::monitor
