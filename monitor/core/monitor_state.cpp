#include "monitor/core/monitor_state.h"

#include <cmath>

namespace orrery::monitor {

namespace {

// Records `value` into series `i` of `found`, finding it by `name()` the first time.
template <typename Name>
void record(HistoryStore& history, std::vector<SeriesHistory*>& found, std::size_t i, const Name& name,
            std::int64_t now, double value) {
    if (!std::isfinite(value)) return;
    if (found.size() <= i) found.resize(i + 1, nullptr);
    if (found[i] == nullptr) found[i] = history.series(name());
    if (found[i] != nullptr) found[i]->record(now, value);
}

const client::CallFailure* failureOf(const client::CallResult& result) { return std::get_if<client::CallFailure>(&result); }

}  // namespace

std::vector<Notice> MonitorState::apply(const PollOutcome& outcome, std::int64_t now) {
    // The first reply makes its rows whatever it is compared with (see haveModel_).
    const auto given = [](const client::CallResult& result, platform::ReplyDictionary& last) -> client::CallChange {
        if (const auto* failure = failureOf(result)) return *failure;
        const auto& reply = std::get<platform::ReplyDictionary>(result);
        if (reply == last) return platform::ReplyChange::None;
        last = reply;
        return platform::ReplyChange::Shape;
    };
    auto model = given(outcome.model, lastModel_);
    auto bluetooth = given(outcome.bluetooth, lastBluetooth_);
    return apply(PolledReplies{std::move(model), std::move(bluetooth), lastModel_, lastBluetooth_, outcome.sources}, now);
}

std::vector<Notice> MonitorState::apply(const PolledReplies& polled, std::int64_t now) {
    const auto* modelFailure = std::get_if<client::CallFailure>(&polled.model);
    const auto* btFailure = std::get_if<client::CallFailure>(&polled.bluetooth);
    std::vector<Notice> due;

    if (const auto* change = std::get_if<platform::ReplyChange>(&polled.model)) {
        if (!haveModel_ || *change == platform::ReplyChange::Shape) {
            readings_.fans = fanRows(polled.modelReply);
            readings_.temperatures = temperatureRows(polled.modelReply);
            fanSeries_.clear();
            temperatureSeries_.clear();
        } else if (*change == platform::ReplyChange::Values) {
            refreshFigures(readings_, &polled.modelReply, nullptr);
        }
        haveModel_ = true;
        if (polled.sources != sources_) sources_ = polled.sources;
        for (std::size_t i = 0; i < readings_.temperatures.size(); ++i)
            if (const auto& row = readings_.temperatures[i]; row.celsius)
                record(history_, temperatureSeries_, i, [&] { return temperatureSeries(row.key); }, now, *row.celsius);
        for (std::size_t i = 0; i < readings_.fans.size(); ++i)
            if (const auto& row = readings_.fans[i]; row.rpm)
                record(history_, fanSeries_, i, [&] { return fanSeries(row.key); }, now, *row.rpm);
    }
    if (const auto* change = std::get_if<platform::ReplyChange>(&polled.bluetooth)) {
        if (!haveBluetooth_ || *change == platform::ReplyChange::Shape) {
            readings_.devices = deviceRows(polled.bluetoothReply);
            batterySeries_.clear();
        } else if (*change == platform::ReplyChange::Values)
            refreshFigures(readings_, nullptr, &polled.bluetoothReply);
        haveBluetooth_ = true;
        std::size_t i = 0;
        for (const auto& device : readings_.devices)
            for (const auto& part : device.parts) {
                if (part.level)
                    record(history_, batterySeries_, i, [&] { return batterySeries(device.key, part.part); }, now, *part.level);
                ++i;
            }
        due = notices_.update(readings_.devices);
    }
    if (history_.prune(now) != 0) {
        temperatureSeries_.clear();
        fanSeries_.clear();
        batterySeries_.clear();
    }

    if (!modelFailure || !btFailure) {
        // At least one answer: the helper runs. A failed half is said in the popup.
        state_ = HelperState::Running;
        lastAnswer_ = now;
        problem_ = modelFailure ? modelFailure->message : btFailure ? btFailure->message : std::string();
        return due;
    }
    problem_ = modelFailure->message;
    const bool absent = modelFailure->kind == client::CallFailure::Kind::NotOnBus;
    if (lastAnswer_ && now - *lastAnswer_ < kRestartGraceSeconds && modelFailure->kind != client::CallFailure::Kind::BadReply)
        state_ = HelperState::Restarting;
    else
        state_ = absent ? HelperState::Absent : HelperState::Failing;
    return due;
}

}  // namespace orrery::monitor
