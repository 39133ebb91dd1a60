/*
 * Paints a checkable button by hand from the palette; the checked state, clicks and keys come from
 * QAbstractButton. The size hint, the track's place and the painting all start from one cached
 * label width, which a new text or font makes stale, so they agree on where the track begins.
 */
#include "plugins_manager/views/switch_button.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <algorithm>

namespace orrery::plugins_manager::views {

namespace {
constexpr int kTrackWidth = 32;
constexpr int kTrackHeight = 18;
constexpr int kLabelGap = 8;
}  // namespace

SwitchButton::SwitchButton(const QString& label, QWidget* parent) : QAbstractButton(parent) {
    setText(label);
    setAccessibleName(label);
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

int SwitchButton::labelWidth() const {
    // Measuring lays the whole label out: done again only when the label or its font changed.
    if (measuredWidth_ < 0 || measuredText_ != text()) {
        measuredText_ = text();
        measuredWidth_ = QFontMetrics(font()).horizontalAdvance(measuredText_);
    }
    return measuredWidth_;
}

QSize SwitchButton::sizeHint() const {
    const int height = std::max(kTrackHeight, QFontMetrics(font()).height()) + 4;
    // The last 4 pixels leave room for the focus ring: a label 50 wide gives a width of 94, with
    // the track from 58 to 90.
    return {labelWidth() + kLabelGap + kTrackWidth + 4, height};
}

QRect SwitchButton::trackRect() const {
    return {labelWidth() + kLabelGap, (height() - kTrackHeight) / 2, kTrackWidth, kTrackHeight};
}

void SwitchButton::changeEvent(QEvent* event) {
    // Reset before the base class reacts, since the text alone would not reveal that the cached
    // width is stale.
    if (event->type() == QEvent::FontChange) measuredWidth_ = -1;
    QAbstractButton::changeEvent(event);
}

// The label and the gap switch it as well as the track.
bool SwitchButton::hitButton(const QPoint& pos) const { return rect().contains(pos); }

void SwitchButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& pal = palette();
    const bool enabled = isEnabled();

    const QRect labelRect(0, 0, labelWidth(), height());
    painter.setPen(pal.color(enabled ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    painter.drawText(labelRect, Qt::AlignVCenter | Qt::AlignLeft, text());

    const QRectF track = trackRect();
    const qreal radius = track.height() / 2;
    const QColor on = pal.color(QPalette::Highlight);
    const QColor off = pal.color(QPalette::Mid);
    painter.setPen(Qt::NoPen);
    painter.setBrush(isChecked() ? on : off);
    // Set after the label, which has its own disabled colour; it still applies to the knob.
    if (!enabled) painter.setOpacity(0.5);
    painter.drawRoundedRect(track, radius, radius);

    const qreal knobDiameter = track.height() - 4;
    // QRectF's right() is exactly left plus width. A track from 58 to 90, 18 high, has a knob 14
    // wide, starting at 60 when off and 74 when on.
    const qreal knobX = isChecked() ? track.right() - 2 - knobDiameter : track.left() + 2;
    painter.setBrush(pal.color(QPalette::Base));
    painter.drawEllipse(QRectF(knobX, track.top() + 2, knobDiameter, knobDiameter));

    if (hasFocus()) {
        painter.setOpacity(1.0);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(pal.color(QPalette::Highlight), 1.5));
        painter.drawRoundedRect(track.adjusted(-1.5, -1.5, 1.5, 1.5), radius + 1.5, radius + 1.5);
    }
}

}  // namespace orrery::plugins_manager::views
