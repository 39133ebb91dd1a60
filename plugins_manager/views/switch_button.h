// A labelled on/off switch: a checkable button that paints its label followed by a rounded track
// with a sliding knob. Clicked by mouse or toggled with Space when it has focus; its label is its
// accessible name.
#pragma once

#include <QAbstractButton>

namespace orrery::plugins_manager::views {

class SwitchButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit SwitchButton(const QString& label, QWidget* parent = nullptr);

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    [[nodiscard]] bool hitButton(const QPoint& pos) const override;

private:
    [[nodiscard]] QRect trackRect() const;
    // The label's advance in the button's font.
    [[nodiscard]] int labelWidth() const;

    mutable QString measuredText_;
    mutable int measuredWidth_ = -1;
};

}  // namespace orrery::plugins_manager::views
