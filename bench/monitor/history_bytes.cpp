// The monitor's history memory as the heap sees it: bytes per series, and a full store (the most
// series it keeps) measured with mallinfo2 before and after.
#include <malloc.h>

#include <cstdio>

#include "monitor/core/history.h"

int main() {
    using namespace orrery::monitor;
    const auto before = mallinfo2().uordblks;
    auto* store = new HistoryStore;
    // A day of polls for every series.
    for (std::int64_t t = 0; t < 86400; t += 60)
        for (std::size_t i = 0; i < HistoryStore::kMaxSeries; ++i) store->record("t:TC" + std::to_string(i) + "P", t, 40.0 + i % 9);
    const auto after = mallinfo2().uordblks;
    std::printf("history: %zu bytes of rings per series (%zu + %zu floats), %zu series at most\n", sizeof(SeriesHistory),
                kRecentSlots, kDaySlots, HistoryStore::kMaxSeries);
    std::printf("full store: %zu series, %zu bytes of rings, %zu bytes on the heap in all (%.0f per series)\n", store->size(),
                store->ringBytes(), after - before, static_cast<double>(after - before) / static_cast<double>(store->size()));
    delete store;
    return 0;
}
