#include "plugins_manager/views/content_view.h"

#include <QShowEvent>
#include <QVBoxLayout>

#include "plugins_manager/install_location.h"
#include "plugins_manager/views/install_location_warning.h"
#include "plugins_manager/views/plain_text_label.h"
#include "plugins_manager/views/toggle_content_view.h"

namespace orrery::plugins_manager::views {

namespace {
constexpr int kTitleRowHeight = 28;
constexpr qreal kTitlePointSize = 13;
// The footnote style is to the body text as 10 to 13 points.
constexpr qreal kFootnoteScale = 10.0 / 13.0;
}  // namespace

ContentView::ContentView(HelperLoginItem& loginItem, std::filesystem::path managerBundle,
                         std::vector<std::string> applicationsDirectories, QWidget* parent)
    : QWidget(parent),
      location_(new InstallLocation(std::move(managerBundle), std::move(applicationsDirectories), this)),
      toggle_(new ToggleContentView(loginItem, this)),
      warning_(new InstallLocationWarning(*location_, this)) {
    auto* stack = new QVBoxLayout(this);
    // Default margins on the leading, trailing and bottom edges; none on top, where the title row
    // starts.
    const QMargins margins = stack->contentsMargins();
    stack->setContentsMargins(margins.left(), 0, margins.right(), margins.bottom());

    auto* title = new PlainTextLabel(tr("Orrery Plugin Manager"), this);
    title->setObjectName("title");
    QFont titleFont = title->font();
    titleFont.setPointSizeF(kTitlePointSize);
    titleFont.setWeight(QFont::Medium);
    title->setFont(titleFont);
    title->setAlignment(Qt::AlignCenter);
    title->setFixedHeight(kTitleRowHeight);
    title->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    stack->addWidget(title);

    stack->addWidget(toggle_, 0, Qt::AlignLeft);

    auto* footnote = new PlainTextLabel(tr("The SMC helper is used for all modules where Temperatures, Fans, GPU are "
                                           "monitored. If you want to use those modules, you should activate the helper."),
                                        this);
    QFont footnoteFont = footnote->font();
    footnoteFont.setPointSizeF(footnoteFont.pointSizeF() * kFootnoteScale);
    footnote->setFont(footnoteFont);
    footnote->setWordWrap(true);
    stack->addWidget(footnote);

    stack->addStretch(1);
    stack->addWidget(warning_);

    setFixedSize(kWidth, kHeight);
    // The texts that wrap are as wide as the stack inside its margins, always: fixed, they spare
    // the layouts laying them out at every other width they would otherwise try.
    const int textWidth = kWidth - margins.left() - margins.right();
    footnote->setFixedWidth(textWidth);
    warning_->setTextWidth(textWidth);
}

void ContentView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous()) location_->check();
}

}  // namespace orrery::plugins_manager::views
