#include "plugins_manager/views/after_next_paint.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>

namespace orrery::plugins_manager::views {

namespace {

// Watches its parent widget for the next paint; lives as the parent's child, so that the work is
// dropped with the widget.
class PaintWatch final : public QObject {
public:
    PaintWatch(QWidget& widget, std::function<void()> work) : QObject(&widget), work_(std::move(work)) {
        widget.installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != parent() || event->type() != QEvent::Paint) return false;
        // The paint is under way: the work runs once it has returned to the event loop, the frame
        // drawn and flushed.
        watched->removeEventFilter(this);
        QTimer::singleShot(0, this, [this] {
            const std::function<void()> work = std::move(work_);
            deleteLater();
            work();
        });
        return false;
    }

private:
    std::function<void()> work_;
};

}  // namespace

void afterNextPaint(QWidget& widget, std::function<void()> work) { new PaintWatch(widget, std::move(work)); }

}  // namespace orrery::plugins_manager::views
