#include "plugins_manager/views/toggle_content_view.h"

#include <QShowEvent>
#include <QVBoxLayout>

#include "plugins_manager/open_at_login_model.h"
#include "plugins_manager/views/switch_button.h"

namespace orrery::plugins_manager::views {

ToggleContentViewInner::ToggleContentViewInner(OpenAtLoginModel& model, QWidget* parent)
    : QWidget(parent), model_(model), toggle_(new SwitchButton(tr("Activate and launch Orrery SMC helper at login"), this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(toggle_);
    toggle_->setChecked(model_.isOn());
    // A click writes the switch's new value; the model's notification redraws it from isOn.
    connect(toggle_, &QAbstractButton::clicked, &model_, [this](bool checked) { model_.setIsOn(checked); });
    connect(&model_, &OpenAtLoginModel::changed, toggle_, [this] { toggle_->setChecked(model_.isOn()); });
}

void ToggleContentViewInner::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous()) model_.refresh();
}

ToggleContentView::ToggleContentView(HelperLoginItem& loginItem, QWidget* parent)
    : QWidget(parent), isOnModel_(new OpenAtLoginModel(loginItem, this)), inner_(new ToggleContentViewInner(*isOnModel_, this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 4);  // 4 points below the switch
    layout->addWidget(inner_);
}

}  // namespace orrery::plugins_manager::views
