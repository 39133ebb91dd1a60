/*
 * Builds the whole chart in the constructor from a fixed set of samples, oldest first, so later
 * readings do not reach an open window. Each unbroken run of finite values becomes its own line
 * series on shared axes, and the vertical range is fitted once all samples are seen.
 */
#include "monitor/history_chart.h"

#include <QChart>
#include <QChartView>
#include <QLineSeries>
#include <QValueAxis>
#include <QVBoxLayout>
#include <cmath>

namespace orrery::monitor {

HistoryChart::HistoryChart(const QString& title, const QString& unit, const std::vector<float>& lastDay, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(title + tr(", last 24 hours"));
    auto* chart = new QChart;
    chart->legend()->hide();
    chart->setTitle(title + tr(", last 24 hours"));
    auto* hours = new QValueAxis;
    hours->setRange(-24, 0);
    hours->setTickCount(9);
    hours->setLabelFormat("%d h");
    auto* values = new QValueAxis;
    values->setTitleText(unit);
    chart->addAxis(hours, Qt::AlignBottom);
    chart->addAxis(values, Qt::AlignLeft);
    float low = INFINITY, high = -INFINITY;
    QLineSeries* segment = nullptr;
    const auto n = lastDay.size();
    for (std::size_t i = 0; i < n; ++i) {
        const float v = lastDay[i];
        if (!std::isfinite(v)) {
            // The next finite value starts a new series, which leaves the gap undrawn.
            segment = nullptr;
            continue;
        }
        if (!segment) {
            segment = new QLineSeries;
            chart->addSeries(segment);
            segment->attachAxis(hours);
            segment->attachAxis(values);
        }
        // The newest sample sits at 0: four samples land at -24*3/4 = -18, then -12, -6 and 0.
        segment->append(-24.0 * static_cast<double>(n - 1 - i) / static_cast<double>(n), v);
        low = std::fmin(low, v);
        high = std::fmax(high, v);
        ++points_;
    }
    if (std::isfinite(low)) {
        // Values from 20 to 60 are padded by 4; a flat line at 50 still gets 49 to 51, not an
        // empty range.
        const float pad = std::fmax(1.0f, (high - low) * 0.1f);
        values->setRange(low - pad, high + pad);
    }
    auto* view = new QChartView(chart);
    view->setRenderHint(QPainter::Antialiasing);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(view);
    resize(640, 360);
}

}  // namespace orrery::monitor
