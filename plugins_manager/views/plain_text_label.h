// A label of plain text that takes the sizes and draws the pixels a QLabel of the same text, font,
// alignment and word wrap does, for a fraction of the work.
//
// A QLabel lays its text out from scratch for every question the layouts ask (its size hints, its
// height for each width they try) and once more to draw it, and each layout shapes the whole text
// again, reading every glyph's advance from the font file. This label keeps what it measured for
// the last few widths, and keeps the lines it laid out at its own width to draw them: a label
// whose width does not change shapes its text once, however often it is asked and drawn.
//
// The text is always plain text, whatever it looks like; "\n" breaks a line, tabs stop every eight
// "x" (QLabel places the tabs of a centred or right-aligned text otherwise). Font, palette,
// alignment, word wrap, margin and contents margins are honoured as QLabel honours them; indent,
// frames, pixmaps, shortcuts and text interaction are not used with it.
#pragma once

#include <QLabel>
#include <QTextLayout>
#include <array>

namespace orrery::plugins_manager::views {

class PlainTextLabel : public QLabel {
    Q_OBJECT

public:
    explicit PlainTextLabel(const QString& text, QWidget* parent = nullptr);

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;
    [[nodiscard]] int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The label's size for a width, as QLabel computes it (its sizeForWidth): the text's bounding
    // box broken into lines of at most `width` less the margins; a negative width asks for the width
    // QLabel prefers (about 80 average characters for a wrapped text, narrower for a short one).
    [[nodiscard]] QSize sizeForWidth(int width) const;
    // The bounding size of the text laid out at `lineWidth`, from what is remembered when it can
    // be. `keepLines` leaves the kept layout's lines at that width, to be drawn.
    [[nodiscard]] QSizeF textSize(int lineWidth, bool keepLines = false) const;
    // The width the label's own text area has now: the width it is drawn at.
    [[nodiscard]] int ownLineWidth() const;
    // Starts again from the text when the text, the font or the word wrap changed.
    void ensureCurrent() const;
    void prepare(QTextLayout& layout) const;
    // The width of the spaces drawn before the text of a line of the kept layout.
    [[nodiscard]] qreal spacesBefore(const QTextLine& line) const;
    // Lays `layout` out at `lineWidth` as QLabel's text drawing does; returns the bounding size
    // and notes the height the text has unwrapped.
    [[nodiscard]] QSizeF layOut(QTextLayout& layout, int lineWidth) const;

    struct Measured {
        int lineWidth = -1;
        QSizeF size;
    };
    mutable QTextLayout kept_;     // laid out at the width last drawn or asked for at the label's width
    mutable int keptWidth_ = -1;   // the line width kept_'s lines are at (-1: none)
    mutable QSizeF keptSize_;
    mutable std::array<Measured, 6> measured_{};
    mutable qreal unwrappedHeight_ = -1;  // the text's height unwrapped, once any layout was made
    mutable std::size_t nextMeasured_ = 0;
    mutable bool current_ = false;
    mutable QString text_;  // the text, font resolution and wrap the layouts were made for
    mutable int dpi_ = 0;
    mutable bool wrap_ = false;
};

}  // namespace orrery::plugins_manager::views
