/*
 * A write stores the value and tells listeners before the system is asked; a refusal returns
 * through the event queue as another setIsOn(), which stops once the system reads the same.
 */
#include "plugins_manager/open_at_login_model.h"

#include <QCoreApplication>
#include <QPointer>

#include "plugins_manager/helper_login_item.h"

namespace orrery::plugins_manager {

OpenAtLoginModel::OpenAtLoginModel(HelperLoginItem& loginItem, QObject* parent)
    : QObject(parent), loginItem_(loginItem) {}

void OpenAtLoginModel::setIsOn(bool value) {
    if (isOn_ != value) {
        isOn_ = value;
        emit isOnChanged(isOn_);
    }
    // Checked even when the value did not change, so writing the same value again retries a system
    // that differs.
    if (loginItem_.readHelperLoginState() == isOn_) return;
    applyLaunchAtLogin();
}

void OpenAtLoginModel::refresh() { setIsOn(loginItem_.readHelperLoginState()); }

void OpenAtLoginModel::applyLaunchAtLogin() {
    const bool result = loginItem_.setHelperLoginItem(isOn_);
    if (result == isOn_) return;
    // Put back after the current write has returned (the view is still inside its click).
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [model = QPointer<OpenAtLoginModel>(this), result] {
            if (model) model->setIsOn(result);
        },
        Qt::QueuedConnection);
}

}  // namespace orrery::plugins_manager
