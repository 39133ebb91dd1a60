// The monitor's view of the helper between polls: the latest readings, their history, the notices
// due, and which of the states a user meets it is in.
//
//   Waiting     no poll has ended yet
//   Running     the last poll answered
//   Restarting  it answered before and has failed for less than kRestartGraceSeconds: the last
//               readings stay on show (no blank popup while the helper restarts)
//   Absent      its name has no owner and the bus cannot start it (not installed)
//   Failing     it cannot be reached, fails to start, or answers data of another shape
//
// History and notice state survive every state; only readings from a successful reply replace the
// shown ones.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "monitor/core/history.h"
#include "monitor/core/notices.h"
#include "monitor/core/readings.h"
#include "tools/client/helper_client.h"

namespace orrery::monitor {

enum class HelperState { Waiting, Running, Restarting, Absent, Failing };

inline constexpr std::int64_t kRestartGraceSeconds = 30;

struct PollOutcome {
    client::CallResult model;
    client::CallResult bluetooth;
    // The helper's data sources (getSources), asked only while the sensor reply is empty: they say
    // why there are no sensors.
    std::optional<platform::ReplyDictionary> sources = std::nullopt;
};

// One poll as the poller reads it: each reply read into the one before it, which the poller keeps,
// with what changed, or why the call failed.
struct PolledReplies {
    client::CallChange model, bluetooth;
    // The replies as they now stand; read only where the call has a change.
    const platform::ReplyDictionary& modelReply;
    const platform::ReplyDictionary& bluetoothReply;
    // The helper's data sources, while the poller holds them (see PollOutcome::sources).
    const std::optional<platform::ReplyDictionary>& sources;
};

class MonitorState {
public:
    explicit MonitorState(std::vector<int> thresholds = kDefaultThresholds) : notices_(std::move(thresholds)) {}

    // Takes one poll's outcome at `nowSeconds` (a steady clock); the notices it makes due.
    std::vector<Notice> apply(const PolledReplies& polled, std::int64_t nowSeconds);
    // The same for replies given whole: each is compared with the last one given so.
    std::vector<Notice> apply(const PollOutcome& outcome, std::int64_t nowSeconds);

    [[nodiscard]] HelperState state() const { return state_; }
    // Why the helper is Absent or Failing (or why one of the two calls failed), for the popup.
    [[nodiscard]] const std::string& problem() const { return problem_; }
    [[nodiscard]] const Readings& readings() const { return readings_; }
    [[nodiscard]] const HistoryStore& history() const { return history_; }
    // Whether the last successful model reply had no sensor at all / the Bluetooth one no device.
    [[nodiscard]] bool noSensors() const { return haveModel_ && readings_.fans.empty() && readings_.temperatures.empty(); }
    [[nodiscard]] bool noDevices() const { return haveBluetooth_ && readings_.devices.empty(); }
    // With noSensors(), what the helper says about its data sources, when it was asked.
    [[nodiscard]] const std::optional<platform::ReplyDictionary>& sensorSources() const { return sources_; }
    LowBatteryNotices& notices() { return notices_; }

private:
    HelperState state_ = HelperState::Waiting;
    std::string problem_;
    Readings readings_;
    HistoryStore history_;
    LowBatteryNotices notices_;
    bool haveModel_ = false;
    bool haveBluetooth_ = false;
    // Each row's series, in the rows' order (a device's parts one after the other), found at its
    // first sample: none while the rows stay as they are and no series is forgotten.
    std::vector<SeriesHistory*> temperatureSeries_, fanSeries_, batterySeries_;
    // The last replies given whole, to compare the next with.
    platform::ReplyDictionary lastModel_, lastBluetooth_;
    std::optional<platform::ReplyDictionary> sources_;
    std::optional<std::int64_t> lastAnswer_;
};

}  // namespace orrery::monitor
