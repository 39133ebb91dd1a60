/*
 * Folds each poll's two results into the readings, the history and the helper state, handling the
 * sensor and Bluetooth halves independently so that one can fail while the other updates.
 * Successful replies are processed first, then old history is pruned, and last the state is
 * derived from which halves failed and how long ago one succeeded. Battery notices are returned
 * even if the sensor half failed.
 */
#include "monitor/core/monitor_state.h"

namespace orrery::monitor {

namespace {

const client::CallFailure* failureOf(const client::CallResult& result) { return std::get_if<client::CallFailure>(&result); }

}  // namespace

std::vector<Notice> MonitorState::apply(const PollOutcome& outcome, std::int64_t now) {
    const auto* modelFailure = failureOf(outcome.model);
    const auto* btFailure = failureOf(outcome.bluetooth);
    std::vector<Notice> due;

    if (const auto* model = std::get_if<platform::ReplyDictionary>(&outcome.model)) {
        // The flag makes the first reply get parsed even if it equals the default-constructed
        // lastModel_. Samples are recorded below even for an unchanged reply, so steady values
        // leave no gaps in the history.
        if (!haveModel_ || *model != lastModel_) {
            readings_.fans = fanRows(*model);
            readings_.temperatures = temperatureRows(*model);
            lastModel_ = *model;
        }
        haveModel_ = true;
        if (outcome.sources != sources_) sources_ = outcome.sources;
        for (const auto& row : readings_.temperatures)
            if (row.celsius) history_.record(temperatureSeries(row.key), now, *row.celsius);
        for (const auto& row : readings_.fans)
            if (row.rpm) history_.record(fanSeries(row.key), now, *row.rpm);
    }
    if (const auto* bluetooth = std::get_if<platform::ReplyDictionary>(&outcome.bluetooth)) {
        if (!haveBluetooth_ || *bluetooth != lastBluetooth_) {
            readings_.devices = deviceRows(*bluetooth);
            lastBluetooth_ = *bluetooth;
        }
        haveBluetooth_ = true;
        for (const auto& device : readings_.devices)
            for (const auto& part : device.parts)
                if (part.level) history_.record(batterySeries(device.key, part.part), now, *part.level);
        // This runs for unchanged replies too, so newly set thresholds are checked at the next
        // successful Bluetooth poll.
        due = notices_.update(readings_.devices);
    }
    history_.prune(now);

    if (!modelFailure || !btFailure) {
        // At least one answer: the helper runs. A failed half is said in the popup.
        state_ = HelperState::Running;
        lastAnswer_ = now;
        problem_ = modelFailure ? modelFailure->message : btFailure ? btFailure->message : std::string();
        return due;
    }
    // Both calls failed here, so modelFailure is not null; its kind alone decides the state.
    problem_ = modelFailure->message;
    const bool absent = modelFailure->kind == client::CallFailure::Kind::NotOnBus;
    // With the last answer at 100, a failure at 129 is still Restarting, while one at 130 is
    // Absent or Failing. A bad reply gets no grace period.
    if (lastAnswer_ && now - *lastAnswer_ < kRestartGraceSeconds && modelFailure->kind != client::CallFailure::Kind::BadReply)
        state_ = HelperState::Restarting;
    else
        state_ = absent ? HelperState::Absent : HelperState::Failing;
    return due;
}

}  // namespace orrery::monitor
