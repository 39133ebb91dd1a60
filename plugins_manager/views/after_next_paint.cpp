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
    PaintWatch(QWidget& widget, std::function<void()> work, std::chrono::milliseconds limit)
        : QObject(&widget), work_(std::move(work)) {
        widget.installEventFilter(this);
        limit_.setSingleShot(true);
        connect(&limit_, &QTimer::timeout, this, &PaintWatch::post);
        limit_.start(limit);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == parent() && event->type() == QEvent::Paint) post();
        return false;
    }

private:
    // The paint is under way: the work runs once it has returned to the event loop, the frame done.
    void post() {
        if (posted_) return;
        posted_ = true;
        limit_.stop();
        parent()->removeEventFilter(this);
        QTimer::singleShot(0, this, [this] {
            const std::function<void()> work = std::move(work_);
            deleteLater();
            work();
        });
    }

    std::function<void()> work_;
    QTimer limit_;
    bool posted_ = false;
};

}  // namespace

void afterNextPaint(QWidget& widget, std::function<void()> work, std::chrono::milliseconds limit) {
    new PaintWatch(widget, std::move(work), limit);
}

}  // namespace orrery::plugins_manager::views
