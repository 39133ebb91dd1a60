// The launch-at-login switch as the window shows it. Writing it asks the system for the change and,
// when the system does not follow, puts it back to the system's state once the write has returned.
// isOnChanged is emitted by the setter, once for each change of the value.
//
// Used on the main thread only. The put-back is posted to the application's event queue and holds
// the model weakly: a model destroyed before it runs is left alone.
#pragma once

#include <QObject>

namespace orrery::plugins_manager {

class HelperLoginItem;

class OpenAtLoginModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isOn READ isOn WRITE setIsOn NOTIFY isOnChanged)

public:
    // `loginItem` must outlive the model.
    explicit OpenAtLoginModel(HelperLoginItem& loginItem, QObject* parent = nullptr);

    [[nodiscard]] bool isOn() const { return isOn_; }
    // The write path: stores the value, then applies it unless the system already has it.
    void setIsOn(bool value);
    // Loads the switch from the system.
    void refresh();
    // Applies the stored value; when the system does not follow, posts the put-back.
    void applyLaunchAtLogin();

signals:
    void isOnChanged(bool isOn);

private:
    HelperLoginItem& loginItem_;
    bool isOn_ = false;
};

}  // namespace orrery::plugins_manager
