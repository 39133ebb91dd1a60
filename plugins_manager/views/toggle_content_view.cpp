#include "plugins_manager/views/toggle_content_view.h"

#include <QShowEvent>
#include <QVBoxLayout>

#include "plugins_manager/open_at_login_model.h"
#include "plugins_manager/views/after_next_paint.h"
#include "plugins_manager/views/switch_button.h"

namespace orrery::plugins_manager::views {

ToggleContentView::ToggleContentView(HelperLoginItem& loginItem, QWidget* parent)
    : QWidget(parent),
      isOnModel_(new OpenAtLoginModel(loginItem, this)),
      toggle_(new SwitchButton(tr("Activate and launch Orrery SMC helper at login"), this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 4);  // 4 points below the switch
    layout->addWidget(toggle_);
    toggle_->setChecked(isOnModel_->isOn());
    // A click writes the switch's new value; the model's notification redraws it.
    connect(toggle_, &QAbstractButton::clicked, isOnModel_, &OpenAtLoginModel::setIsOn);
    connect(isOnModel_, &OpenAtLoginModel::isOnChanged, toggle_, &QAbstractButton::setChecked);
}

void ToggleContentView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Asking the system can take a while (a bus call, files read): the frame goes first.
    if (!event->spontaneous()) afterNextPaint(*this, [model = isOnModel_] { model->refresh(); });
}

}  // namespace orrery::plugins_manager::views
