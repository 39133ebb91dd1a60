#include "plugins_manager/views/plain_text_label.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QTextLine>
#include <QTextOption>
#include <algorithm>
#include <cmath>

namespace orrery::plugins_manager::views {

namespace {

// The line width of a text that is not wrapped, as the toolkit's text drawing uses it.
constexpr int kUnwrapped = 0x01000000;

// The text as a label's text drawing reads a plain string: a line feed breaks the line, a
// carriage return is a space, and of a string of length variants (separated by U+009C) the first,
// the longest, is used.
QString displayedText(const QString& text) {
    QString shown = text.left(text.indexOf(QChar(0x9c)));
    for (QChar& c : shown) {
        if (c == u'\n') c = QChar::LineSeparator;
        else if (c == u'\r') c = u' ';
    }
    return shown;
}

Qt::LayoutDirection directionOf(const QString& text) {
    return text.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight;
}

}  // namespace

PlainTextLabel::PlainTextLabel(const QString& text, QWidget* parent) : QLabel(parent) {
    // Plain text only: a text that looks like markup (a folder named "<b>", say) is shown as it is.
    setTextFormat(Qt::PlainText);
    setText(text);
}

void PlainTextLabel::ensureCurrent() const {
    const int dpi = logicalDpiY();
    if (current_ && dpi_ == dpi && wrap_ == wordWrap() && text_ == text()) return;
    current_ = true;
    text_ = text();
    dpi_ = dpi;
    wrap_ = wordWrap();
    measured_.fill({});
    nextMeasured_ = 0;
    keptWidth_ = -1;
    unwrappedHeight_ = -1;
    prepare(kept_);
}

void PlainTextLabel::prepare(QTextLayout& layout) const {
    layout.setText(displayedText(text_));
    layout.setFont(QFont(font(), this));
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    // The lines follow the text's direction, as QLabel's do; paintEvent places them.
    option.setTextDirection(directionOf(text_));
    option.setAlignment(Qt::AlignLeft);
    if (!wrap_) option.setFlags(QTextOption::IncludeTrailingSpaces);
    if (layout.text().contains(u'\t'))
        option.setTabStopDistance(qRound(QFontMetricsF(layout.font()).horizontalAdvance(u'x') * 8));
    layout.setTextOption(option);
    // Keep the laid-out glyphs for drawing.
    layout.setCacheEnabled(true);
}

QSizeF PlainTextLabel::layOut(QTextLayout& layout, int lineWidth) const {
    // As the toolkit's text drawing places lines: each starts on a whole pixel, the font's leading
    // between two lines.
    const qreal leading = QFontMetricsF(layout.font()).leading();
    qreal height = -leading;
    qreal width = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(lineWidth);
        height = std::ceil(height + leading);
        line.setPosition(QPointF(0, height));
        height += line.ascent() + line.descent();
        width = std::max(width, line.naturalTextWidth());
    }
    layout.endLayout();

    // The height the text would have unwrapped, from the same lines: a line holds the highest
    // ascent and the deepest descent of what it holds, so each paragraph (a line break ends one)
    // laid out as one line is as high as the highest ascent plus the deepest descent of its lines.
    const QString& text = layout.text();
    unwrappedHeight_ = -leading;
    qreal ascent = 0;
    qreal descent = 0;
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        ascent = std::max(ascent, line.ascent());
        descent = std::max(descent, line.descent());
        const int end = line.textStart() + line.textLength();
        if (i + 1 == layout.lineCount() || (end > 0 && text.at(end - 1) == QChar::LineSeparator)) {
            unwrappedHeight_ = std::ceil(unwrappedHeight_ + leading) + ascent + descent;
            ascent = descent = 0;
        }
    }
    return {width, height};
}

int PlainTextLabel::ownLineWidth() const {
    const int width = contentsRect().width() - 2 * margin();
    return wrap_ ? std::max(width, 0) : kUnwrapped;
}

QSizeF PlainTextLabel::textSize(int lineWidth, bool keepLines) const {
    ensureCurrent();
    lineWidth = wrap_ ? std::max(lineWidth, 0) : kUnwrapped;
    if (keptWidth_ == lineWidth) return keptSize_;
    if (!keepLines)
        for (const Measured& m : measured_)
            if (m.lineWidth == lineWidth) return m.size;

    QSizeF size;
    if (keepLines || lineWidth == ownLineWidth()) {
        keptSize_ = size = layOut(kept_, lineWidth);
        keptWidth_ = lineWidth;
    } else {
        // Another width is only measured: the kept lines stay as they are.
        QTextLayout scratch;
        prepare(scratch);
        size = layOut(scratch, lineWidth);
    }
    measured_[nextMeasured_] = {lineWidth, size};
    nextMeasured_ = (nextMeasured_ + 1) % measured_.size();
    return size;
}

QSize PlainTextLabel::sizeForWidth(int width) const {
    if (minimumWidth() > 0) width = std::max(width, minimumWidth());
    const QMargins contents = contentsMargins();
    const int marginsWidth = contents.left() + contents.right() + 2 * margin();
    const int marginsHeight = contents.top() + contents.bottom() + 2 * margin();
    const auto bounding = [this](int lineWidth) {
        const QSizeF size = textSize(lineWidth);
        return QSize(static_cast<int>(std::ceil(size.width())), static_cast<int>(std::ceil(size.height())));
    };

    const QFontMetrics metrics = fontMetrics();
    const bool tryWidth = width < 0 && wordWrap();
    if (tryWidth) width = std::min(metrics.averageCharWidth() * 80, maximumSize().width());
    else if (width < 0) width = 2000;
    width -= marginsWidth;
    QSize text = bounding(width);
    // A short text is given fewer, longer lines than a long one.
    if (tryWidth && text.height() < 4 * metrics.lineSpacing() && text.width() > width / 2) text = bounding(width / 2);
    if (tryWidth && text.height() < 2 * metrics.lineSpacing() && text.width() > width / 4) text = bounding(width / 4);
    return QSize(text.width() + marginsWidth, text.height() + marginsHeight).expandedTo(minimumSize());
}

// QLabel answers for an empty label itself, without laying anything out.
QSize PlainTextLabel::sizeHint() const {
    if (text().isEmpty()) return QLabel::sizeHint();
    return sizeForWidth(-1);
}

QSize PlainTextLabel::minimumSizeHint() const {
    if (text().isEmpty()) return QLabel::minimumSizeHint();
    // One line high (or the preferred height when that is less), as wide as the widest word.
    const int preferredHeight = sizeHint().height();
    int oneLine = 0;
    if (unwrappedHeight_ >= 0) {
        const QMargins contents = contentsMargins();
        oneLine = std::max(static_cast<int>(std::ceil(unwrappedHeight_)) + contents.top() + contents.bottom() + 2 * margin(),
                           minimumHeight());
    } else {
        oneLine = sizeForWidth(QWIDGETSIZE_MAX).height();
    }
    return {sizeForWidth(0).width(), std::min(oneLine, preferredHeight)};
}

int PlainTextLabel::heightForWidth(int width) const {
    if (text().isEmpty()) return QLabel::heightForWidth(width);
    return sizeForWidth(width).height();
}

void PlainTextLabel::paintEvent(QPaintEvent* event) {
    if (text().isEmpty()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    drawFrame(&painter);
    QRect area = contentsRect();
    area.adjust(margin(), margin(), -margin(), -margin());
    const Qt::Alignment align = QStyle::visualAlignment(directionOf(text()), alignment());
    (void)textSize(area.width(), true);

    // Drawn as the toolkit draws a text in a rectangle: the lines up to the first that passes the
    // rectangle's bottom, placed as a block by the alignment, clipped when they do not fit.
    int lines = 0;
    QSizeF shown;
    while (lines < kept_.lineCount()) {
        const QTextLine line = kept_.lineAt(lines++);
        shown = QSizeF(std::max(shown.width(), line.naturalTextWidth()), line.y() + line.ascent() + line.descent());
        if (shown.height() > area.height()) break;
    }
    QRectF bounds(QPointF(area.x(), area.y()), shown);
    if (align & Qt::AlignRight) bounds.moveLeft(area.x() + area.width() - shown.width());
    else if (align & Qt::AlignHCenter) bounds.moveLeft(area.x() + (area.width() - shown.width()) / 2);
    if (align & Qt::AlignBottom) bounds.moveTop(area.y() + area.height() - shown.height());
    else if (align & Qt::AlignVCenter) bounds.moveTop(area.y() + (area.height() - shown.height()) / 2);
    if (!QRectF(area).contains(bounds)) painter.setClipRect(area, Qt::IntersectClip);

    QStyleOption option;
    option.initFrom(this);
    painter.setPen(QPen(option.palette.brush(foregroundRole()), painter.pen().widthF()));
    for (int i = 0; i < lines; ++i) {
        const QTextLine line = kept_.lineAt(i);
        qreal left = area.x();
        if (align & Qt::AlignRight) left += area.width() - line.horizontalAdvance() - spacesBefore(line);
        else if (align & Qt::AlignHCenter) left += (area.width() - line.horizontalAdvance()) / 2;
        line.draw(&painter, QPointF(left, bounds.top()));
    }
}

qreal PlainTextLabel::spacesBefore(const QTextLine& line) const {
    // The spaces a wrapped right-to-left line ends with are drawn at its left, before its text.
    if (!wrap_ || !text_.isRightToLeft()) return 0;
    const QString& text = kept_.text();
    const int end = line.textStart() + line.textLength();
    int spaces = end;
    while (spaces > line.textStart() && text.at(spaces - 1).isSpace()) --spaces;
    return spaces == end ? 0 : QFontMetricsF(kept_.font()).horizontalAdvance(text.mid(spaces, end - spaces));
}

void PlainTextLabel::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) current_ = false;
    QLabel::changeEvent(event);
}

}  // namespace orrery::plugins_manager::views
