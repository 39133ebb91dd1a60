// The launch-at-login row: a switch bound to the OpenAtLoginModel that the outer view owns. The
// inner view observes the model without owning it and reloads it from the system each time it is
// shown by the program (not when the window system merely shows it again, as after minimising).
#pragma once

#include <QWidget>

namespace orrery::plugins_manager {
class HelperLoginItem;
class OpenAtLoginModel;
}  // namespace orrery::plugins_manager

namespace orrery::plugins_manager::views {

class SwitchButton;

class ToggleContentViewInner : public QWidget {
    Q_OBJECT

public:
    ToggleContentViewInner(OpenAtLoginModel& model, QWidget* parent = nullptr);
    [[nodiscard]] SwitchButton* toggle() const { return toggle_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    OpenAtLoginModel& model_;
    SwitchButton* toggle_;
};

class ToggleContentView : public QWidget {
    Q_OBJECT

public:
    // `loginItem` must outlive the view.
    explicit ToggleContentView(HelperLoginItem& loginItem, QWidget* parent = nullptr);
    [[nodiscard]] OpenAtLoginModel& isOnModel() const { return *isOnModel_; }
    [[nodiscard]] ToggleContentViewInner* inner() const { return inner_; }

private:
    OpenAtLoginModel* isOnModel_;  // owned through the QObject tree
    ToggleContentViewInner* inner_;
};

}  // namespace orrery::plugins_manager::views
