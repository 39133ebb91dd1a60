// The history behind the popup's sparklines and the 24-hour charts: per series (one sensor, or one
// battery part), a fixed-size ring of the last hour at the poll's 5-second step and a ring of the
// last 24 hours at one mean per minute. Memory per series is fixed whatever the run's length:
// kRecentSlots + kDaySlots floats (8,640 bytes) plus the minute being summed and the last steps
// written: 8,712 bytes on x86-64, none of it on the heap.
//
// Time is given by the caller in whole seconds of a steady clock. A slot that no sample reached
// reads NaN (a gap is drawn as one). Samples that go back in time are dropped; a jump forward
// (sleep) leaves the skipped slots as gaps.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orrery::monitor {

inline constexpr std::int64_t kRecentStepSeconds = 5;
inline constexpr std::size_t kRecentSlots = 720;  // one hour
inline constexpr std::int64_t kDayStepSeconds = 60;
inline constexpr std::size_t kDaySlots = 1440;  // 24 hours

template <std::size_t Slots>
class Ring {
public:
    Ring() { values_.fill(kGap); }
    // Writes `value` at step `step`, gapping every slot between the last step written and it.
    void put(std::int64_t step, float value);
    // The Slots values ending at step `last` (oldest first).
    [[nodiscard]] std::vector<float> read(std::int64_t last) const;
    [[nodiscard]] std::optional<std::int64_t> lastStep() const { return last_; }

    static constexpr float kGap = __builtin_nanf("");

private:
    std::array<float, Slots> values_;
    std::optional<std::int64_t> last_;
};

class SeriesHistory {
public:
    void record(std::int64_t nowSeconds, double value);
    // The last hour, kRecentSlots values ending now.
    [[nodiscard]] std::vector<float> lastHour(std::int64_t nowSeconds) const;
    // The last 24 h, kDaySlots minute means ending with the minute in progress.
    [[nodiscard]] std::vector<float> lastDay(std::int64_t nowSeconds) const;
    [[nodiscard]] std::optional<std::int64_t> lastSeen() const { return lastSeen_; }

private:
    Ring<kRecentSlots> recent_;
    Ring<kDaySlots> day_;
    std::int64_t minute_ = 0;
    double minuteSum_ = 0;
    int minuteCount_ = 0;
    std::optional<std::int64_t> lastSeen_;
};

// Every series by its identifier. At most kMaxSeries series are kept: samples of further series are
// dropped (a helper reporting thousands of sensors cannot grow the monitor without bound). Series
// not seen for 24 hours are forgotten by prune().
class HistoryStore {
public:
    static constexpr std::size_t kMaxSeries = 512;

    // False when the series is not kept (the store is full) or the value is not finite.
    bool record(const std::string& series, std::int64_t nowSeconds, double value);
    // The series of that name, made when the store has room (null when it has none), to record
    // into without looking it up each time (give it finite values only). Valid until prune()
    // forgets a series.
    SeriesHistory* series(const std::string& name);
    [[nodiscard]] const SeriesHistory* find(const std::string& series) const;
    // How many series it forgot.
    std::size_t prune(std::int64_t nowSeconds);
    [[nodiscard]] std::size_t size() const { return series_.size(); }
    // Bytes held by the rings of every series (not counting the map's own nodes and keys).
    [[nodiscard]] std::size_t ringBytes() const { return series_.size() * sizeof(SeriesHistory); }

private:
    std::map<std::string, SeriesHistory, std::less<>> series_;
};

}  // namespace orrery::monitor
