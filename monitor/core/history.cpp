#include "monitor/core/history.h"

#include <cmath>

namespace orrery::monitor {

namespace {

// The remainder in C++ takes the sign of the dividend, so n is added back: step -1 with 720 slots
// lands in slot 719.
std::size_t slotOf(std::int64_t step, std::size_t slots) {
    const auto n = static_cast<std::int64_t>(slots);
    return static_cast<std::size_t>(((step % n) + n) % n);
}

}  // namespace

// An older step is ignored and an equal step overwrites its slot, which the running minute mean
// relies on. Going from step 10 to 13 marks 11 and 12 as gaps; otherwise they would show values
// from a full turn earlier.
template <std::size_t Slots>
void Ring<Slots>::put(std::int64_t step, float value) {
    if (last_ && step < *last_) return;
    if (last_) {
        // Gap the skipped slots; past a whole ring every slot is stale.
        const std::int64_t skipped = step - *last_ - 1;
        if (skipped >= static_cast<std::int64_t>(Slots)) values_.fill(kGap);
        else
            for (std::int64_t s = *last_ + 1; s < step; ++s) values_[slotOf(s, Slots)] = kGap;
    }
    values_[slotOf(step, Slots)] = value;
    last_ = step;
}

// With 720 slots and last = 1000, the result covers steps 281 to 1000. If the last write was at
// 998, the final two entries stay gaps.
template <std::size_t Slots>
std::vector<float> Ring<Slots>::read(std::int64_t last) const {
    std::vector<float> out(Slots, kGap);
    if (!last_) return out;
    for (std::size_t i = 0; i < Slots; ++i) {
        const std::int64_t step = last - static_cast<std::int64_t>(Slots - 1 - i);
        // Only steps the ring has written and not yet overwritten.
        if (step <= *last_ && step > *last_ - static_cast<std::int64_t>(Slots)) out[i] = values_[slotOf(step, Slots)];
    }
    return out;
}

// The member templates are defined in this source file, so each ring size used elsewhere needs an
// instantiation here to link.
template class Ring<kRecentSlots>;
template class Ring<kDaySlots>;

// The minute's slot is rewritten at each sample: 40 and then 44 in one minute store 40 and then
// 42. The zero-count test makes the first sample start a minute even if its number equals the
// initial minute_.
void SeriesHistory::record(std::int64_t nowSeconds, double value) {
    if (lastSeen_ && nowSeconds < *lastSeen_) return;
    lastSeen_ = nowSeconds;
    recent_.put(nowSeconds / kRecentStepSeconds, static_cast<float>(value));
    const std::int64_t minute = nowSeconds / kDayStepSeconds;
    if (minuteCount_ == 0 || minute != minute_) {
        minute_ = minute;
        minuteSum_ = 0;
        minuteCount_ = 0;
    }
    minuteSum_ += value;
    ++minuteCount_;
    day_.put(minute, static_cast<float>(minuteSum_ / minuteCount_));
}

std::vector<float> SeriesHistory::lastHour(std::int64_t nowSeconds) const { return recent_.read(nowSeconds / kRecentStepSeconds); }

std::vector<float> SeriesHistory::lastDay(std::int64_t nowSeconds) const { return day_.read(nowSeconds / kDayStepSeconds); }

bool HistoryStore::record(const std::string& name, std::int64_t nowSeconds, double value) {
    if (!std::isfinite(value)) return false;
    SeriesHistory* kept = series(name);
    if (kept == nullptr) return false;
    kept->record(nowSeconds, value);
    return true;
}

SeriesHistory* HistoryStore::series(const std::string& name) {
    auto it = series_.find(name);
    if (it == series_.end()) {
        if (series_.size() >= kMaxSeries) return nullptr;
        it = series_.emplace(name, SeriesHistory{}).first;
    }
    return &it->second;
}

const SeriesHistory* HistoryStore::find(const std::string& series) const {
    const auto it = series_.find(series);
    return it == series_.end() ? nullptr : &it->second;
}

std::size_t HistoryStore::prune(std::int64_t nowSeconds) {
    constexpr std::int64_t kForgetAfter = static_cast<std::int64_t>(kDaySlots) * kDayStepSeconds;
    return std::erase_if(series_, [&](const auto& item) {
        const auto seen = item.second.lastSeen();
        return !seen || nowSeconds - *seen >= kForgetAfter;
    });
}

}  // namespace orrery::monitor
