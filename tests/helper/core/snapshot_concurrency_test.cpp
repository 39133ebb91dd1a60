// Readers on other threads always see one installed map, whole, while the main thread's refreshes
// install new ones.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "helper/core/sensor_cache.h"
#include "platform/fakes/manual_events.h"
#include "platform/fakes/virtual_run_loop.h"

namespace orrery::helper {
namespace {

// Every entry of map number g carries g, and the map has g % 7 + 1 entries: a mixture of two maps
// shows as differing values or the wrong size.
SensorMap generation(std::int64_t g) {
    SensorMap map;
    for (std::int64_t i = 0; i <= g % 7; ++i) map["T" + std::to_string(i) + "AA"] = {{"value", static_cast<long long>(g)}};
    return map;
}

TEST(SnapshotConcurrency, EveryReadIsOneWholeInstalledMap) {
    fakes::VirtualRunLoop loop;
    fakes::ManualEvents workspace;
    std::int64_t next = 0;
    SensorCache cache(loop, workspace,
                      {[&next] { return std::make_shared<const SensorMap>(generation(next++)); },
                       [&next] { return DeviceMap{{"aa", {{"batteryLevel", static_cast<long long>(next - 1)}}}}; },
                       [] { return DeviceMap{}; }});
    constexpr std::int64_t kMaps = 100'000;
    std::atomic<bool> done{false};
    std::atomic<long> reads{0};
    std::atomic<long> torn{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 8; ++r) {
        readers.emplace_back([&] {
            std::int64_t last = 0;
            while (!done.load(std::memory_order_acquire)) {
                const auto snapshot = cache.sensors();
                const auto devices = cache.bluetoothDevices();
                const std::int64_t g = snapshot->begin()->second.at("value").integer();
                bool whole = static_cast<std::int64_t>(snapshot->size()) == g % 7 + 1 && g >= last;
                for (const auto& [key, entry] : *snapshot) whole = whole && entry.at("value").integer() == g;
                // The Bluetooth map read after the sensor map is of the same refresh or a later one.
                whole = whole && devices->at("aa").at("batteryLevel").integer() >= g;
                if (!whole) torn.fetch_add(1);
                last = g;
                reads.fetch_add(1, std::memory_order_relaxed);
            }
        });
    }
    // Each tick of the refresh timer installs the next map; the creation installed map 0.
    for (std::int64_t g = 1; g <= kMaps; ++g) loop.advance(SensorCache::kRefreshInterval);
    done.store(true, std::memory_order_release);
    for (auto& t : readers) t.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(cache.sensors()->begin()->second.at("value").integer(), kMaps);
}

}  // namespace
}  // namespace orrery::helper
