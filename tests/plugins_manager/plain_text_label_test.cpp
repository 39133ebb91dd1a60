// PlainTextLabel against the QLabel it stands in for, word-wrapped or not: for each text (line
// breaks, markup, a word longer than a line, right-to-left, empty), font and alignment, the same
// size hints, the same height for every width, the same pixels drawn (at the preferred size, in a
// taller box, a little short of room and clipped), and all of it again after the text, the font,
// the margins or the word wrap changed.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <memory>
#include <string_view>

#include "plugins_manager/views/plain_text_label.h"

namespace orrery::plugins_manager::views {
namespace {

const char* const kTexts[] = {
    "The SMC helper is used for all modules where Temperatures, Fans, GPU are monitored. "
    "If you want to use those modules, you should activate the helper.",
    "Please move me to the /usr/lib/orrery folder and relaunch me.",
    "Orrery Plugin Manager",
    "Two lines\nby a line feed and a\rreturn ",
    "A\ttab and\tanother",
    "An/extraordinarily/long/folder/path/that/no/line/of/the/window/can/hold/at/all is named",
    "<b>Markup</b> shown as it is",
    "Déplacez-moi dans le dossier /opt/Orrery Apps et relancez-moi.",
    "העבר אותי לתיקייה /usr/lib/orrery והפעל אותי מחדש, בבקשה, כדי שהעוזר יוכל לפעול.",
    "",
};

struct Style {
    const char* name;
    bool wrap;
    Qt::Alignment alignment;
    qreal pointScale;
    QFont::Weight weight;
    bool red;
};

const Style kStyles[] = {
    {"footnote", true, Qt::AlignLeft | Qt::AlignVCenter, 10.0 / 13.0, QFont::Normal, false},
    {"warning", true, Qt::AlignLeft | Qt::AlignVCenter, 1.0, QFont::Normal, true},
    {"title", false, Qt::AlignCenter, 1.4, QFont::Medium, false},
    {"wrapped, centred", true, Qt::AlignCenter, 1.0, QFont::Normal, false},
};

void applyStyle(QLabel& label, const Style& style) {
    label.setWordWrap(style.wrap);
    label.setAlignment(style.alignment);
    QFont font = QApplication::font();
    font.setPointSizeF(font.pointSizeF() * style.pointScale);
    font.setWeight(style.weight);
    label.setFont(font);
    if (style.red) {
        QPalette red = label.palette();
        red.setColor(QPalette::WindowText, Qt::red);
        label.setPalette(red);
    }
}

std::unique_ptr<QLabel> reference(const QString& text) {
    auto label = std::make_unique<QLabel>(text);
    label->setTextFormat(Qt::PlainText);
    return label;
}

void expectSameSizes(const QLabel& expected, const PlainTextLabel& actual) {
    EXPECT_EQ(actual.sizeHint(), expected.sizeHint());
    EXPECT_EQ(actual.minimumSizeHint(), expected.minimumSizeHint());
    EXPECT_EQ(actual.hasHeightForWidth(), expected.hasHeightForWidth());
    for (int width : {0, 1, 40, 120, 236, 380, 381, 2000}) {
        SCOPED_TRACE(width);
        EXPECT_EQ(actual.heightForWidth(width), expected.heightForWidth(width));
    }
    // Asked again, in another order, from what it remembers.
    for (int width : {380, 0, 120, 381}) EXPECT_EQ(actual.heightForWidth(width), expected.heightForWidth(width));
    // Its one-line height comes from whatever lines were laid out last.
    EXPECT_EQ(actual.minimumSizeHint(), expected.minimumSizeHint());
    (void)actual.heightForWidth(37);  // a new width: laid out in many lines
    EXPECT_EQ(actual.minimumSizeHint(), expected.minimumSizeHint());
}

QImage drawn(QWidget& widget, QSize size) {
    widget.resize(size);
    return widget.grab().toImage();
}

void expectSamePixels(QLabel& expected, PlainTextLabel& actual) {
    const int width = 380;
    const int height = expected.heightForWidth(width);
    const QSize sizes[] = {{width, height}, {width, height + 25}, {width, height - 5}, {120, 14}};
    for (QSize size : sizes) {
        SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
        const QImage want = drawn(expected, size);
        const QImage got = drawn(actual, size);
        ASSERT_EQ(got.size(), want.size());
        EXPECT_TRUE(got == want);
    }
}

TEST(PlainTextLabel, SizesAndDrawsAsALabel) {
    for (const Style& style : kStyles) {
        for (const char* text : kTexts) {
            // A tab is placed as the toolkit places it in a left-aligned text only.
            if (std::string_view(text).find('\t') != std::string_view::npos && !(style.alignment & Qt::AlignLeft)) continue;
            SCOPED_TRACE(std::string(style.name) + ": " + text);
            const QString shown = QString::fromUtf8(text);
            auto expected = reference(shown);
            PlainTextLabel actual(shown);
            applyStyle(*expected, style);
            applyStyle(actual, style);
            expectSameSizes(*expected, actual);
            expectSamePixels(*expected, actual);
        }
    }
}

// What it measured and drew is forgotten when what it depends on changes.
TEST(PlainTextLabel, FollowsChangesOfTextFontMarginsAndWrap) {
    auto expected = reference(kTexts[1]);
    PlainTextLabel actual(kTexts[1]);
    expected->setWordWrap(true);
    actual.setWordWrap(true);
    expectSameSizes(*expected, actual);
    (void)drawn(actual, {380, 40});

    expected->setText(kTexts[0]);
    actual.setText(kTexts[0]);
    expectSameSizes(*expected, actual);
    expectSamePixels(*expected, actual);

    QFont large = QApplication::font();
    large.setPointSizeF(large.pointSizeF() * 1.5);
    expected->setFont(large);
    actual.setFont(large);
    expectSameSizes(*expected, actual);
    expectSamePixels(*expected, actual);

    expected->setMargin(3);
    actual.setMargin(3);
    expected->setContentsMargins(1, 2, 5, 4);
    actual.setContentsMargins(1, 2, 5, 4);
    expected->setMinimumWidth(150);
    actual.setMinimumWidth(150);
    expectSameSizes(*expected, actual);
    expectSamePixels(*expected, actual);

    expected->setWordWrap(false);
    actual.setWordWrap(false);
    expectSameSizes(*expected, actual);
    expectSamePixels(*expected, actual);
}

}  // namespace
}  // namespace orrery::plugins_manager::views
