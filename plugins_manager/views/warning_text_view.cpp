/*
 * Shows two red labels under one opacity effect and drives that effect from the model. A show made
 * by the program runs the folder check, stores the result in the model and emits its changed
 * signal; the lambda connected in the constructor then turns the flag into an opacity. Until the
 * first such show the text is fully opaque.
 */
#include "plugins_manager/views/warning_text_view.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QShowEvent>
#include <QVBoxLayout>

#include "plugins_manager/ory_pm_is_app_in_application_folder.h"

namespace orrery::plugins_manager::views {

WarningTextIfNotProperLocation::WarningTextIfNotProperLocation(std::filesystem::path managerBundle,
                                                               std::vector<std::string> applicationsDirectories,
                                                               QWidget* parent)
    : QWidget(parent),
      managerBundle_(std::move(managerBundle)),
      applicationsDirectories_(std::move(applicationsDirectories)),
      isShownModel_(new ORYPM_IsAppInApplicationFolder(this)),
      effect_(new QGraphicsOpacityEffect(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* first = new QLabel(
        tr("Orrery Plugins Manager must be located in your /Applications folder to authorize the Helper to run."), this);
    auto* second = new QLabel(tr("Please move me to the /Applications folder and relaunch me."), this);
    QPalette red = palette();
    red.setColor(QPalette::WindowText, Qt::red);
    for (QLabel* label : {first, second}) {
        label->setWordWrap(true);
        label->setPalette(red);
        layout->addWidget(label);
    }
    // Index 1 is the place between the two labels, so this has to follow the loop that adds them.
    layout->insertSpacing(1, 4);  // 4 points of extra space below the first text
    setGraphicsEffect(effect_);
    effect_->setOpacity(1.0);
    // The flag holds the result of the folder check: true, in place, gives opacity 0.
    connect(isShownModel_, &ORYPM_IsAppInApplicationFolder::changed, this,
            [this] { effect_->setOpacity(isShownModel_->isShown() ? 0.0 : 1.0); });
}

qreal WarningTextIfNotProperLocation::opacity() const { return effect_->opacity(); }

void WarningTextIfNotProperLocation::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (event->spontaneous()) return;
    isShownModel_->setIsShown(isInApplicationsFolder(managerBundle_, applicationsDirectories_));
    // The connected lambda reads the flag, so it must be set before this signal.
    emit isShownModel_->changed();
}

}  // namespace orrery::plugins_manager::views
