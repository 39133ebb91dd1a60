/*
 * Funnels the timer, wakes and direct calls through refresh(), where two flags decide whether the
 * owner's function runs.
 */
#include "helper/core/refresher.h"

#include <utility>

namespace orrery::helper {

SleepAwareRefresher::SleepAwareRefresher(platform::RunLoop& loop, platform::WorkspaceEvents& workspace,
                                         double intervalSeconds, Refresh refresh)
    : loop_(loop), workspace_(workspace), interval_(intervalSeconds), refresh_(std::move(refresh)) {}

SleepAwareRefresher::~SleepAwareRefresher() {
    if (timer_) loop_.cancel(*timer_);
}

void SleepAwareRefresher::start() {
    workspace_.addWillSleepObserver(lifetime_.guard([this] { sleeping_ = true; }));
    workspace_.addDidWakeObserver(lifetime_.guard([this] {
        sleeping_ = false;
        refresh();
    }));
    refresh();
    timer_ = loop_.scheduleRepeating(interval_, lifetime_.guard([this] { refresh(); }));
}

void SleepAwareRefresher::refresh() {
    if (sleeping_ || refreshing_) return;
    // Set before the call: an owner may call done at once, and setting the flag afterwards would
    // leave it true and block every later refresh.
    refreshing_ = true;
    refresh_(lifetime_.guard([this] { refreshing_ = false; }));
}

}  // namespace orrery::helper
