// Work that waits for a frame: run once in the turn of the event loop after a widget's next paint,
// so that the frame that paint belongs to is drawn and handed to the window system before the
// work begins. Used for what the first frame does not need: it does not wait for that work.
//
// Work waiting on widgets painted in the same frame runs in the order the widgets are painted
// (a parent before its children), each after the whole frame.
#pragma once

#include <functional>

class QWidget;

namespace orrery::plugins_manager::views {

// Runs `work` once, after `widget`'s next paint. Nothing runs once `widget` has been destroyed,
// nor while it is never painted. Main thread only.
void afterNextPaint(QWidget& widget, std::function<void()> work);

}  // namespace orrery::plugins_manager::views
