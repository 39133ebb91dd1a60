// Cost of one sensor collection on each machine file: the controller exchanges of the first
// collection and of every later one, and the time of a later collection as a multiple of one later
// temperature read (one exchange) measured in the same run, on the same machine.
//
// Usage: bench_sensors [machine.json ...]          every fixture when no file is named
//        bench_sensors --no-timing N machine.json  exchanges only, then N - 1 more later collections
//
// A later collection must make exactly the exchanges of the reads it owes, and no key enumeration:
// one read per candidate key (the keys the tables name, less the core keys beyond the core counts,
// which are never read) and per fan its current speed, plus its minimum and maximum only while they
// have not read yet (limits are kept from the first collection). A later read costs one exchange:
// value bytes alone once the first read learnt the key's type and size, else the key information
// the controller refuses (a key that fails, or one it does not have). The program says so and exits
// 1 when a machine does not match. Under
// `valgrind --tool=callgrind --toggle-collect='orrery::helper::SensorCollector::collect*'` the difference between the totals of N = 2 and N = 1 is the instruction count of one later
// collection; with --toggle-collect='orrery::sim::SimSMCUserClient::call*' the same difference is
// what its exchanges cost. Releasing the returned map (it goes back to the collector) falls outside
// the first count, as destroying it did when each collection built a map of its own.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "helper/smc/sensor_collector.h"
#include "helper/smc/smc_key_tables.h"
#include "platform/sim/hid_sensors.h"
#include "platform/sim/kernel_values.h"
#include "platform/sim/machine.h"
#include "platform/sim/smc_client.h"

namespace {

using namespace orrery;
using namespace orrery::helper;
using namespace orrery::helper::smc_key_tables;
using Clock = std::chrono::steady_clock;

// Nanoseconds per call of `work`, the fastest of several batches.
template <typename Work>
double nanosecondsPerCall(int callsPerBatch, Work work) {
    double best = 1e300;
    for (int batch = 0; batch < 7; ++batch) {
        const auto start = Clock::now();
        for (int i = 0; i < callsPerBatch; ++i) work();
        const std::chrono::duration<double, std::nano> elapsed = Clock::now() - start;
        best = std::min(best, elapsed.count() / callsPerBatch);
    }
    return best;
}

// The first entry of `key` on `machine`'s controller, if it answers (listed and not failing).
const sim::SmcKey* answering(const sim::Machine& machine, const std::string& key) {
    const auto& keys = machine.smc->keys;
    const auto found = std::find_if(keys.begin(), keys.end(), [&](const sim::SmcKey& k) { return k.key == key; });
    return found == keys.end() || machine.smc->failingKeys.contains(key) ? nullptr : &*found;
}

// Whether `key` gives a value on `machine`: it answers and its bytes decode.
bool reads(const sim::Machine& machine, const std::string& key) {
    const sim::SmcKey* entry = answering(machine, key);
    if (!entry) return false;
    SmcValue value;
    value.dataType = entry->type;
    value.dataSize = static_cast<std::uint32_t>(entry->bytes.size());
    std::copy_n(entry->bytes.begin(), std::min(entry->bytes.size(), value.bytes.size()), value.bytes.begin());
    return value.decodedValue().has_value();
}

struct Expected {
    std::int64_t candidates = 0, fans = 0;
    std::uint64_t exchanges = 0;
};

// What a later collection reads, counted from the key list, the tables and the core counts alone.
Expected expectedReads(const sim::Machine& machine, const std::vector<std::string>& keys,
                       const SensorCollector& collector) {
    Expected e;
    if (!machine.smc) return e;
    const bool laterAppleSilicon = collector.isAppleChip() && !isFirstGenerationModel(collector.platform());
    std::vector<const SmcKeyTable*> tables;
    if (!collector.isAppleChip()) tables = {&intelTable()};
    else tables.push_back(&appleSiliconCommonTable());
    if (laterAppleSilicon) tables.push_back(&appleSiliconSoCTable());
    const std::set<std::string> distinct(keys.begin(), keys.end());
    for (const SmcKeyTable* table : tables) {
        const bool limited = table == &appleSiliconSoCTable();
        std::int64_t performance = 0, efficiency = 0;
        for (const std::string& key : distinct) {  // character-code order, as the limits count them
            if (!table->contains(key)) continue;
            if (limited && isPerformanceCoreKey(key) && ++performance > collector.numberOfPerformanceCores()) continue;
            if (limited && isEfficiencyCoreKey(key) && ++efficiency > collector.numberOfEfficiencyCores()) continue;
            ++e.candidates;
            ++e.exchanges;
        }
    }
    const char digits[] = "0123456789ABCDE";
    for (int i = 0; i < 15; ++i) {
        const std::string fan = std::string("F") + digits[i];
        if (!distinct.contains(fan + "Ac")) continue;
        ++e.fans;
        ++e.exchanges;  // current speed
        for (const char* limit : {"Mn", "Mx"})
            if (!reads(machine, fan + limit)) ++e.exchanges;
    }
    return e;
}

// Measures one machine; false when the later collection does not cost what it should.
bool measure(const sim::Machine& machine, bool timing, int extraCollections) {
    auto owned = std::make_unique<sim::SimSMCUserClient>(machine);
    sim::SimSMCUserClient& client = *owned;
    Smc smc(std::move(owned));
    sim::SimHIDEventSystem hid(machine);
    sim::SimKernelValues kernel(machine);
    SensorCollector collector(smc, hid, kernel);

    const auto enumerate = platform::SMCCommand::keyAtIndex;
    const SensorMap first = *collector.collect();
    const std::uint64_t firstExchanges = client.exchangeCount();
    const std::uint64_t firstEnumeration = client.exchangeCount(enumerate);
    const Expected expected = expectedReads(machine, smc.keysList(), collector);

    const std::uint64_t before = client.exchangeCount();
    const SensorMap later = *collector.collect();
    const std::uint64_t laterExchanges = client.exchangeCount() - before;
    const std::uint64_t laterEnumeration = client.exchangeCount(enumerate) - firstEnumeration;

    const bool ok = laterExchanges == expected.exchanges && laterEnumeration == 0 && later == first;
    std::printf("%-26s %6zu %5zu %7llu %6llu %6llu %6llu %5lld %4lld %7zu", machine.path.filename().c_str(),
                machine.smc ? machine.smc->keys.size() : 0, smc.keysList().size(),
                static_cast<unsigned long long>(firstExchanges), static_cast<unsigned long long>(firstEnumeration),
                static_cast<unsigned long long>(laterExchanges), static_cast<unsigned long long>(expected.exchanges),
                static_cast<long long>(expected.candidates), static_cast<long long>(expected.fans), later.size());
    if (!ok) {
        std::printf("  FAILED: %s\n", later != first ? "the later collection differs from the first"
                                                     : "the later collection does not make the exchanges it owes");
        return false;
    }
    for (int i = 0; i < extraCollections; ++i) (void)collector.collect();
    if (!timing) {
        std::printf("\n");
        return true;
    }
    // The baseline: a later read of a temperature the collection reports (one exchange, value bytes).
    std::string temperatureKey;
    for (const auto& [key, entry] : later)
        if (key[0] == 'T' && answering(machine, key)) temperatureKey = key;
    double readNs = 0;
    if (!temperatureKey.empty()) {
        smc.open();
        readNs = nanosecondsPerCall(20000, [&] { (void)smc.getValue(temperatureKey); });
        smc.close();
    }
    const double collectNs = nanosecondsPerCall(200, [&] { (void)collector.collect(); });
    if (readNs > 0)
        std::printf(" %8.0f %9.2f %8.1f\n", readNs, collectNs / 1000.0, collectNs / readNs);
    else
        std::printf(" %8s %9.2f %8s\n", "-", collectNs / 1000.0, "-");
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int arg = 1;
    bool timing = true;
    int extraCollections = 0;
    if (argc > 2 && std::string(argv[1]) == "--no-timing") {
        timing = false;
        extraCollections = std::max(0, std::atoi(argv[2]) - 1);
        arg = 3;
    }
    std::vector<std::filesystem::path> files(argv + arg, argv + argc);
    if (files.empty()) {
        for (const auto& entry : std::filesystem::directory_iterator(ORRERY_SOURCE_DIR "/fixtures/machines"))
            if (entry.path().extension() == ".json") files.push_back(entry.path());
        std::sort(files.begin(), files.end());
    }
    std::printf("%-26s %6s %5s %7s %6s %6s %6s %5s %4s %7s", "machine file", "keys", "T/F", "first", "enum",
                "later", "owed", "cand", "fans", "sensors");
    if (timing) std::printf(" %8s %9s %8s", "read ns", "later us", "x read");
    std::printf("\n");
    bool ok = true;
    for (const auto& file : files) {
        auto machine = sim::loadMachine(file);
        if (!machine) {
            std::fprintf(stderr, "%s\n", machine.error().c_str());
            return 1;
        }
        ok = measure(*machine, timing, extraCollections) && ok;
    }
    std::printf("first: exchanges of the first collection (enum: of them key enumeration); later: exchanges of a\n"
                "later collection; owed: what its reads cost (one per read: value bytes, or the key information\n"
                "refused; fan limits only until they read); read ns: a later temperature read (one exchange),\n"
                "the baseline of \"x read\"\n");
    return ok ? 0 : 1;
}
