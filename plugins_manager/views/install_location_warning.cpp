/*
 * Builds two wrapping red labels around the folder path, read once at construction, then lets the
 * location's signal set the widget's visibility directly.
 */
#include "plugins_manager/views/install_location_warning.h"

#include <QVBoxLayout>

#include "plugins_manager/install_location.h"
#include "plugins_manager/views/plain_text_label.h"

namespace orrery::plugins_manager::views {

InstallLocationWarning::InstallLocationWarning(const InstallLocation& location, QWidget* parent)
    : QWidget(parent),
      located_(new PlainTextLabel(tr(kMustBeLocatedText).arg(location.applicationsFolderPath()), this)),
      move_(new PlainTextLabel(tr(kPleaseMoveText).arg(location.applicationsFolderPath()), this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Changes a copy of the palette, in every colour group, so the texts stay red in an inactive
    // window too.
    QPalette red = palette();
    red.setColor(QPalette::WindowText, Qt::red);
    for (QLabel* label : {located_, move_}) {
        label->setWordWrap(true);
        label->setPalette(red);
        layout->addWidget(label);
    }
    layout->insertSpacing(1, 4);  // 4 points of extra space below the first text

    // sizePolicy() returns a copy: the flag has no effect until it is set back.
    QSizePolicy policy = sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    setSizePolicy(policy);
    // The signal reports later changes only, so the starting state is read here.
    if (!location.showsWarning()) hide();
    connect(&location, &InstallLocation::showsWarningChanged, this, &QWidget::setVisible);
}

QString InstallLocationWarning::text() const { return located_->text() + '\n' + move_->text(); }

void InstallLocationWarning::setTextWidth(int width) {
    for (QLabel* label : {located_, move_}) label->setFixedWidth(width);
}

}  // namespace orrery::plugins_manager::views
