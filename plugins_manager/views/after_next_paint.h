// Work that waits for a frame: run once in the turn of the event loop after a widget's next paint,
// so that the frame that paint belongs to is drawn and handed to the window system before the
// work begins. Used for what is not on screen, or not needed for the first frame: the first frame
// does not wait for it.
#pragma once

#include <chrono>
#include <functional>

class QWidget;

namespace orrery::plugins_manager::views {

// How long work waits for a paint that does not come (a window the window system never exposes)
// before it runs anyway.
inline constexpr std::chrono::milliseconds kPaintWaitLimit{1000};

// Runs `work` once, after `widget`'s next paint or after `limit` without one, whichever comes
// first. Nothing runs once `widget` has been destroyed. Main thread only.
void afterNextPaint(QWidget& widget, std::function<void()> work,
                    std::chrono::milliseconds limit = kPaintWaitLimit);

}  // namespace orrery::plugins_manager::views
