// Readers on other threads always see one installed map, whole, while the main thread installs
// new ones.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "helper/core/ory_smc_helper_server.h"
#include "platform/fakes/manual_workspace_events.h"
#include "platform/fakes/virtual_run_loop.h"

namespace orrery {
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
    fakes::ManualWorkspaceEvents workspace;
    ORYSMCHelperServer server(loop, workspace, {[] { return std::make_shared<const SensorMap>(generation(0)); }, [] { return DeviceMap{}; },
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
                const auto snapshot = server.smcData();
                const std::int64_t g = snapshot->begin()->second.at("value").integer();
                bool whole = static_cast<std::int64_t>(snapshot->size()) == g % 7 + 1 && g >= last;
                for (const auto& [key, entry] : *snapshot) whole = whole && entry.at("value").integer() == g;
                if (!whole) torn.fetch_add(1);
                last = g;
                reads.fetch_add(1, std::memory_order_relaxed);
            }
        });
    }
    for (std::int64_t g = 1; g <= kMaps; ++g) server.replaceSmcData(generation(g));
    done.store(true, std::memory_order_release);
    for (auto& t : readers) t.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(server.smcData()->begin()->second.at("value").integer(), kMaps);
}

}  // namespace
}  // namespace orrery
