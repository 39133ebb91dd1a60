#include "monitor/tray_icon_image.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace orrery::monitor {

namespace {

// The text's width and cap height at a 100 px bold font: glyphs scale with the font's size, so one
// measurement gives the size that fits each badge (shaping the text once, not once per size tried).
struct Measure {
    qreal advance = 0;
    qreal capHeight = 0;
};

QFont badgeFont(qreal pixels) {
    QFont font;
    font.setBold(true);
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(std::max(5, static_cast<int>(pixels)));
    return font;
}

Measure measure(const QString& text) {
    const QFontMetricsF metrics(badgeFont(100));
    return {metrics.horizontalAdvance(text), metrics.capHeight()};
}

QPixmap renderOne(const QString& shown, const Measure& m, bool greyed, int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QRectF badge(0.5, 0.5, size - 1.0, size - 1.0);
    QPainterPath path;
    path.addRoundedRect(badge, size * 0.22, size * 0.22);
    painter.fillPath(path, greyed ? QColor(110, 110, 110, 200) : QColor(28, 30, 34, 235));
    painter.setPen(QPen(greyed ? QColor(150, 150, 150) : QColor(255, 255, 255, 90), 1.0));
    painter.drawPath(path);

    // The largest bold font whose text fits the badge with a small margin.
    const qreal room = size - std::max(3.0, size * 0.16);
    qreal pixels = size * 0.62;
    if (m.advance > 0) pixels = std::min(pixels, 100 * room / m.advance);
    if (m.capHeight > 0) pixels = std::min(pixels, 100 * room / m.capHeight);
    painter.setFont(badgeFont(pixels));
    painter.setPen(greyed ? QColor(200, 200, 200) : QColor(255, 255, 255));
    painter.drawText(badge, Qt::AlignCenter, shown);
    return pixmap;
}

}  // namespace

QIcon renderTrayIcon(const QString& text, bool greyed) {
    const QString shown = text.isEmpty() ? QStringLiteral("\u2013") : text;
    const Measure m = measure(shown);
    QIcon icon;
    for (int size : kTrayIconSizes) icon.addPixmap(renderOne(shown, m, greyed, size));
    return icon;
}

}  // namespace orrery::monitor
