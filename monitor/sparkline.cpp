/*
 * Draws a list of samples as a line scaled to its own lowest and highest finite values, evenly
 * spaced across a fixed-size widget.
 */
#include "monitor/sparkline.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace orrery::monitor {

Sparkline::Sparkline(QWidget* parent) : QWidget(parent) { setFixedSize(sizeHint()); }

void Sparkline::setValues(std::vector<float> values) {
    if (values == values_) return;
    values_ = std::move(values);
    update();
}

void Sparkline::paintEvent(QPaintEvent*) {
    float low = INFINITY, high = -INFINITY;
    for (float v : values_)
        if (std::isfinite(v)) low = std::fmin(low, v), high = std::fmax(high, v);
    // With no finite sample, low is still infinite; with one sample, the spacing below would
    // divide by zero.
    if (!std::isfinite(low) || values_.size() < 2) return;
    // Widens a flat range so the division below works: all 40 becomes 39 to 41, a line at
    // mid-height.
    if (high - low < 1e-3f) low -= 1, high += 1;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal w = width() - 2, h = height() - 4;
    QPainterPath path;
    bool drawing = false;
    for (std::size_t i = 0; i < values_.size(); ++i) {
        const float v = values_[i];
        if (!std::isfinite(v)) {
            drawing = false;
            continue;
        }
        // At 120 by 22, the highest value lands at y 2 and the lowest at y 20.
        const QPointF p(1 + w * static_cast<qreal>(i) / static_cast<qreal>(values_.size() - 1), 2 + h * (high - v) / (high - low));
        if (drawing) path.lineTo(p);
        else path.moveTo(p);
        drawing = true;
    }
    painter.setPen(QPen(palette().color(QPalette::Highlight), 1.4));
    painter.drawPath(path);
}

}  // namespace orrery::monitor
