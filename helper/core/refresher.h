// The rhythm the helper's three periodic readers share (the sensor cache every 5 s, the Bluetooth
// monitor every 120 s, the watch battery reader every 40 s): one refresh when started, then one
// every `interval` seconds on the run loop, none while the machine sleeps, and one at once when it
// wakes.
//
// At most one refresh is in progress: a trigger (the timer, a wake, a call of refresh()) that comes
// while one is, or while the machine sleeps, is dropped, not queued. Will-sleep only marks the
// machine asleep: a refresh in progress still runs to its end. A refresh ends when the owner calls
// the `done` it was given, at once or later; one whose `done` is never called blocks every later
// refresh, so an owner's refresh must end on every path.
//
// Everything runs on the run loop's thread. Destroying the refresher cancels its timer; its
// observers and a late `done` then do nothing.
#pragma once

#include <functional>
#include <optional>

#include "common/lifetime.h"
#include "platform/run_loop.h"
#include "platform/workspace_events.h"

namespace orrery::helper {

class SleepAwareRefresher {
public:
    // Ends the refresh it was handed to. Call once.
    using Done = std::function<void()>;
    // One refresh of the owner's data.
    using Refresh = std::function<void(Done done)>;

    // No timer and no observers until start(). `loop` and `workspace` must outlive the refresher.
    SleepAwareRefresher(platform::RunLoop& loop, platform::WorkspaceEvents& workspace, double intervalSeconds,
                        Refresh refresh);
    ~SleepAwareRefresher();
    SleepAwareRefresher(const SleepAwareRefresher&) = delete;
    SleepAwareRefresher& operator=(const SleepAwareRefresher&) = delete;

    // Registers for will-sleep and did-wake, refreshes now and starts the repeating timer. Call
    // once, when the owner is ready to refresh (at the end of its constructor).
    void start();
    // Refreshes now, unless the machine sleeps or a refresh is in progress.
    void refresh();

private:
    platform::RunLoop& loop_;
    platform::WorkspaceEvents& workspace_;
    const double interval_;
    Refresh refresh_;
    bool sleeping_ = false;
    bool refreshing_ = false;
    std::optional<platform::RunLoop::TimerId> timer_;
    Lifetime lifetime_;
};

}  // namespace orrery::helper
