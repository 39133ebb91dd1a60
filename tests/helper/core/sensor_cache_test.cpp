// The cache, its refresh rhythm, sleep and wake, the Bluetooth merge, and the replies that the
// exported objects give, on virtual time and the in-process listener.
#include <gtest/gtest.h>

#include "helper/core/bluetooth_merge.h"
#include "helper/core/listener_delegate.h"
#include "helper/core/sensor_cache.h"
#include "platform/fakes/in_process_listener.h"
#include "platform/fakes/manual_events.h"
#include "platform/fakes/virtual_run_loop.h"

namespace orrery::helper {
namespace {

// The value is stored as a double, so the type check in the service test can tell this entry from
// a fan's integer reading.
EntryMap temperature(double celsius) {
    return {{"title", "CPU Core 1"}, {"type", "temperature"}, {"unit", "celcius"}, {"value", celsius}};
}

// Producers whose output the test sets, counting the collections they make.
struct FakeSources {
    // Stays equal to the number of refreshes that ran, because a dropped trigger never reaches the
    // producer.
    int collections = 0;
    SensorMap sensors;
    DeviceMap profiler;
    DeviceMap watch;
    // Runs inside the sensor producer, while the cache's refresh is still in progress; left unset,
    // it is skipped.
    std::function<void()> duringCollection;

    // The lambdas capture this object and read its maps at each call. A test can therefore change
    // a map between refreshes, and this object must outlive the cache that holds them.
    SensorCache::Producers producers() {
        return {[this] {
                    ++collections;
                    if (duringCollection) duringCollection();
                    // Works on a copy, so the map the test set never gains the counter entry. With
                    // no sensors set, the collected map still has one entry, TC0P.
                    SensorMap out = sensors;
                    // Each collection is told apart by a counter reading.
                    out["TC0P"] = temperature(40.0 + collections);
                    return std::make_shared<const SensorMap>(std::move(out));
                },
                [this] { return profiler; }, [this] { return watch; }};
    }
};

class CacheTest : public ::testing::Test {
protected:
    // Names the collection being served: 41.0 is the first, 42.0 the second. Calling it before the
    // cache exists creates the cache.
    double latestReading() { return cache().sensors()->at("TC0P").at("value").real(); }
    // Creates the cache on first use rather than in the fixture's constructor, since creation
    // collects at once and a test may need to fill the sources before that.
    SensorCache& cache() {
        if (!cache_) cache_ = std::make_unique<SensorCache>(loop, workspace, sources.producers());
        return *cache_;
    }

    fakes::VirtualRunLoop loop;
    fakes::ManualEvents workspace;
    FakeSources sources;
    // Declared last so that it is destroyed first, while the loop, the events and the sources it
    // was built on still exist.
    std::unique_ptr<SensorCache> cache_;
};

TEST_F(CacheTest, CreationRefreshesAtOnceThenEveryFiveSeconds) {
    sources.profiler = {{"aa-bb", {{"batteryLevel", 50}}}};
    cache();
    EXPECT_EQ(sources.collections, 1);
    EXPECT_EQ(latestReading(), 41.0);

    loop.advance(4.999);
    EXPECT_EQ(sources.collections, 1);
    loop.advance(0.001);
    EXPECT_EQ(sources.collections, 2);
    EXPECT_EQ(latestReading(), 42.0);
    EXPECT_EQ(cache().bluetoothDevices()->size(), 1u);
    // Ticks at 10 s and 15 s take the count from 2 to 4.
    loop.advance(10.0);
    EXPECT_EQ(sources.collections, 4);
    workspace.sendDidWake();
    EXPECT_EQ(sources.collections, 5) << "no refresh was left in progress";
}

TEST_F(CacheTest, SleepFreezesTheCacheAndWakeRefreshesAtOnce) {
    cache();
    loop.advance(5.0);
    ASSERT_EQ(sources.collections, 2);
    workspace.sendWillSleep();
    // The ticks from 10 s to 35 s pass without a collection.
    loop.advance(30.0);
    EXPECT_EQ(sources.collections, 2);
    EXPECT_EQ(latestReading(), 42.0) << "the cache keeps its pre-sleep data";

    loop.advance(1.0);  // 1 s after the last tick: the wake does not wait for the timer
    workspace.sendDidWake();
    EXPECT_EQ(sources.collections, 3);
    workspace.sendDidWake();
    EXPECT_EQ(sources.collections, 4) << "each wake refreshes";
    loop.advance(4.0);  // the timer keeps its own rhythm: ticks at 40 s
    EXPECT_EQ(sources.collections, 5);
}

// The cache is created before the hook is set, so the first collection runs without a nested wake.
TEST_F(CacheTest, ARefreshStartedDuringARefreshIsDroppedNotQueued) {
    cache();
    int nestedCalls = 0;
    sources.duringCollection = [&] {
        // Only the first hooked collection sends a wake. If the nested refresh did run, this would
        // stop it from recursing, and the count would be 3 instead of 2.
        if (nestedCalls++ > 0) return;
        workspace.sendDidWake();  // a wake arriving mid-refresh
    };
    loop.advance(5.0);
    EXPECT_EQ(sources.collections, 2) << "the tick's refresh ran once, the nested one was dropped";
    loop.advance(5.0);
    EXPECT_EQ(sources.collections, 3) << "and nothing was queued behind it";
}

// The address both maps hold keeps the profiler's 90 and gains neither isCharging nor name from
// the watch entry: entries are chosen whole, not merged field by field.
TEST(BluetoothMerge, ProfilerEntryWinsWholeAndWatchEntriesFillTheRest) {
    const DeviceMap profiler = {{"18-3f-70-72-c1-68", {{"batteryLevelCase", 68}}},
                                {"5c-1d-d9-3a-7b-20", {{"batteryLevel", 90}}}};
    const DeviceMap watch = {{"5c-1d-d9-3a-7b-20", {{"batteryLevel", 83}, {"isCharging", false}, {"name", "Phone"}}},
                             {"5c-1d-d9-3a-7b-21", {{"batteryLevel", 71}, {"isCharging", true}, {"name", ""}}}};
    const DeviceMap merged = mergeBluetoothMaps(profiler, watch);
    const DeviceMap expected = {{"18-3f-70-72-c1-68", {{"batteryLevelCase", 68}}},
                                {"5c-1d-d9-3a-7b-20", {{"batteryLevel", 90}}},
                                {"5c-1d-d9-3a-7b-21", {{"batteryLevel", 71}, {"isCharging", true}, {"name", ""}}}};
    EXPECT_EQ(merged, expected);
}

class ServiceTest : public CacheTest {
protected:
    // Calling cache() here makes the first collection before the test body starts, so sources set
    // in a body show only after the next refresh.
    void SetUp() override {
        delegate = std::make_unique<ListenerDelegate>(cache(), diagnostics);
        // The listener gets a plain pointer and the fixture keeps ownership. The listener is
        // declared after the delegate and so is destroyed before it.
        listener.setDelegate(delegate.get());
        listener.resume();
    }
    SourceDiagnostics diagnostics{{}};
    std::unique_ptr<ListenerDelegate> delegate;
    fakes::InProcessListener listener;
};

TEST_F(ServiceTest, EachClientGetsItsOwnObjectAndTheSameData) {
    sources.sensors = {{"F0Ac", {{"title", "Left Side"}, {"type", "fans"}, {"unit", "rpm"}, {"value", 1200},
                                 {"minvalue", 1200}, {"maxvalue", 6000}}}};
    // Brings in the fan entry, which was set after the collection made in SetUp.
    loop.advance(5.0);
    auto first = listener.connect();
    auto second = listener.connect();
    ASSERT_NE(first.exportedObject(), nullptr);
    ASSERT_NE(second.exportedObject(), nullptr);
    EXPECT_NE(first.exportedObject(), second.exportedObject());

    const auto a = first.getModelDatawithReply();
    const auto b = second.getModelDatawithReply();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(*a, *cache().sensors()) << "the reply is the cached map, every entry unchanged";
    EXPECT_TRUE(a->at("F0Ac").at("value").isInteger());
    EXPECT_TRUE(a->at("TC0P").at("value").isDouble());
    EXPECT_EQ(first.repliesSent(), 1) << "one reply per request";
}

TEST_F(ServiceTest, BluetoothReplyIsEmptyUntilARefreshAfterTheReadersDeliver) {
    auto client = listener.connect();
    // The expected value is a present but empty dictionary, so a request that got no reply would
    // fail here too.
    EXPECT_EQ(client.getBTDataWithReply(), platform::ReplyDictionary{});
    EXPECT_EQ(client.getModelDatawithReply()->size(), 1u) << "sensors are there from the first request on";

    // Changes only what the producer will return next; the cache keeps serving its merged map
    // until the tick at 5 s.
    sources.watch = {{"5c-1d-d9-3a-7b-21", {{"batteryLevel", 71}, {"isCharging", true}, {"name", "Watch"}}}};
    EXPECT_TRUE(client.getBTDataWithReply()->empty()) << "no refresh yet";
    loop.advance(5.0);
    const auto first = client.getBTDataWithReply();
    EXPECT_EQ(first, client.getBTDataWithReply()) << "no refresh between: equal replies";
    EXPECT_TRUE(first->at("5c-1d-d9-3a-7b-21").at("isCharging").isBoolean());
}

TEST_F(ServiceTest, RequestsDuringSleepAreAnsweredFromThePreSleepCache) {
    auto client = listener.connect();
    workspace.sendWillSleep();
    loop.advance(20.0);
    // 41.0 is the reading from the collection in SetUp; the ticks at 5, 10, 15 and 20 s fell
    // during sleep.
    EXPECT_EQ(client.getModelDatawithReply()->at("TC0P").at("value").real(), 41.0);
}

// Built without the service fixture, whose SetUp has already resumed its listener.
TEST(ServiceListener, RefusesConnectionsUntilResumed) {
    fakes::InProcessListener listener;
    fakes::VirtualRunLoop loop;
    fakes::ManualEvents workspace;
    SensorCache cache(loop, workspace, {[] { return std::make_shared<const SensorMap>(); }, [] { return DeviceMap{}; },
                                        [] { return DeviceMap{}; }});
    SourceDiagnostics diagnostics({});
    ListenerDelegate delegate(cache, diagnostics);
    listener.setDelegate(&delegate);
    // The delegate is already set, so the missing reply comes from the listener not being resumed.
    EXPECT_FALSE(listener.connect().getModelDatawithReply().has_value());
    listener.resume();
    EXPECT_EQ(listener.connect().getModelDatawithReply(), platform::ReplyDictionary{})
        << "an empty cache is an empty dictionary, not an error";
}

}  // namespace
}  // namespace orrery::helper
