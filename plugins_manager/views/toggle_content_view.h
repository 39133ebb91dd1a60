// The launch-at-login row: a switch bound to the OpenAtLoginModel this view owns. Each time the
// program shows the view (not when the window system merely shows it again, as after minimising)
// the model is reloaded from the system, once the frame that shows the view has been drawn: until
// then the switch shows the model as it was (off, the first time).
#pragma once

#include <QWidget>

namespace orrery::plugins_manager {
class HelperLoginItem;
class OpenAtLoginModel;
}  // namespace orrery::plugins_manager

namespace orrery::plugins_manager::views {

class SwitchButton;

class ToggleContentView : public QWidget {
    Q_OBJECT

public:
    // `loginItem` must outlive the view.
    explicit ToggleContentView(HelperLoginItem& loginItem, QWidget* parent = nullptr);
    [[nodiscard]] OpenAtLoginModel& isOnModel() const { return *isOnModel_; }
    [[nodiscard]] SwitchButton* toggle() const { return toggle_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    OpenAtLoginModel* isOnModel_;  // owned through the QObject tree
    SwitchButton* toggle_;
};

}  // namespace orrery::plugins_manager::views
