#include "monitor/tray_icon_image.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace orrery::monitor {

namespace {

QPixmap renderOne(const QString& text, bool greyed, int size) {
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
    QFont font;
    font.setBold(true);
    font.setStyleHint(QFont::SansSerif);
    const QString shown = text.isEmpty() ? QStringLiteral("\u2013") : text;
    const qreal room = size - std::max(3.0, size * 0.16);
    qreal pixels = size * 0.62;
    for (; pixels > 5; pixels -= 0.5) {
        font.setPixelSize(static_cast<int>(pixels));
        const QFontMetricsF metrics(font);
        if (metrics.horizontalAdvance(shown) <= room && metrics.capHeight() <= room) break;
    }
    painter.setFont(font);
    painter.setPen(greyed ? QColor(200, 200, 200) : QColor(255, 255, 255));
    painter.drawText(badge, Qt::AlignCenter, shown);
    return pixmap;
}

}  // namespace

QIcon renderTrayIcon(const QString& text, bool greyed) {
    QIcon icon;
    for (int size : kTrayIconSizes) icon.addPixmap(renderOne(text, greyed, size));
    return icon;
}

}  // namespace orrery::monitor
