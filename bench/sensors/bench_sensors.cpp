// Cost of one sensor collection on the largest machine file (the one with the most SMC keys):
// the controller exchanges of the first collection and of every later one, and the time of a later
// collection as a multiple of one temperature read (two exchanges) measured in the same run.
//
// A later collection must make exactly two exchanges per candidate key it reads (the keys the
// tables name, less the core keys beyond the core counts, which are never read) plus six per fan,
// and no key enumeration; the program says so and exits 1 when it does not.
//
// With the arguments "--no-timing N" only the exchanges are counted, and N - 1 more later collections
// are made: under `valgrind --tool=callgrind --toggle-collect='orrery::ORYTemperatureFans::collect*'`
// the difference between the totals of N = 2 and N = 1 is the instruction count of one later
// collection.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "helper/smc/ory_smc_profile_keys.h"
#include "helper/smc/ory_temperature_fans.h"
#include "platform/sim/hid_sensors.h"
#include "platform/sim/kernel_values.h"
#include "platform/sim/machine.h"
#include "platform/sim/smc_client.h"

namespace {

using namespace orrery;
using Clock = std::chrono::steady_clock;

std::optional<sim::Machine> largestFixture() {
    std::optional<sim::Machine> largest;
    for (const auto& entry : std::filesystem::directory_iterator(ORRERY_SOURCE_DIR "/fixtures/machines")) {
        if (entry.path().extension() != ".json") continue;
        auto loaded = sim::loadMachine(entry.path());
        if (!loaded) {
            std::fprintf(stderr, "%s\n", loaded.error().c_str());
            return std::nullopt;
        }
        auto& machine = *loaded;
        const auto size = [](const sim::Machine& m) { return m.smc ? m.smc->keys.size() : 0; };
        if (!largest || size(machine) > size(*largest)) largest = std::move(machine);
    }
    return largest;
}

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

}  // namespace

int main(int argc, char** argv) {
    const bool timing = !(argc > 1 && std::string(argv[1]) == "--no-timing");
    const auto machine = largestFixture();
    if (!machine) return 1;
    auto owned = std::make_unique<sim::SimSMCUserClient>(*machine);
    sim::SimSMCUserClient& client = *owned;
    SMC smc(std::move(owned));
    sim::SimHIDEventSystem hid(*machine);
    sim::SimKernelValues kernel(*machine);
    ORYTemperatureFans collector(smc, hid, kernel);

    const auto enumerate = platform::SMCCommand::keyAtIndex;
    const SensorMap first = collector.collect();
    const std::uint64_t firstExchanges = client.exchangeCount();
    const std::uint64_t firstEnumeration = client.exchangeCount(enumerate);

    // What a later collection reads, counted from the key list and the tables alone.
    std::int64_t candidates = 0, performanceKeys = 0, efficiencyKeys = 0, fans = 0;
    const bool appleSilicon = collector.isAppleChip() && !isFirstGenerationModel(collector.platform());
    for (const std::string& key : smc.keysList()) {
        if (!collector.isAppleChip()) {
            candidates += ORY_SMCProfileKeys::intelTable().contains(key);
        } else {
            candidates += ORY_SMCProfileKeys::appleSiliconCommonTable().contains(key);
            if (appleSilicon) candidates += ORY_SMCProfileKeys::appleSiliconSoCTable().contains(key);
        }
        performanceKeys += isPerformanceCoreKey(key);
        efficiencyKeys += isEfficiencyCoreKey(key);
        fans += key.size() == 4 && key[0] == 'F' && key.compare(2, 2, "Ac") == 0 && key[1] != 'F';
    }
    if (appleSilicon)
        candidates -= std::max<std::int64_t>(0, performanceKeys - collector.numberOfPerformanceCores()) +
                      std::max<std::int64_t>(0, efficiencyKeys - collector.numberOfEfficiencyCores());

    const std::uint64_t before = client.exchangeCount();
    const std::uint64_t enumerationBefore = client.exchangeCount(enumerate);
    const SensorMap later = collector.collect();
    const std::uint64_t laterExchanges = client.exchangeCount() - before;
    const std::uint64_t laterEnumeration = client.exchangeCount(enumerate) - enumerationBefore;
    const auto expected = static_cast<std::uint64_t>(2 * candidates + 6 * fans);

    std::printf("machine file:                 %s (%zu SMC keys, %zu T/F keys)\n",
                machine->path.filename().c_str(), machine->smc ? machine->smc->keys.size() : 0,
                smc.keysList().size());
    std::printf("first collection:             %llu exchanges, %llu of them key enumeration\n",
                static_cast<unsigned long long>(firstExchanges), static_cast<unsigned long long>(firstEnumeration));
    std::printf("later collection:             %llu exchanges, %llu key enumeration; expected 2 x %lld candidate "
                "keys read + 6 x %lld fans = %llu\n",
                static_cast<unsigned long long>(laterExchanges), static_cast<unsigned long long>(laterEnumeration),
                static_cast<long long>(candidates), static_cast<long long>(fans),
                static_cast<unsigned long long>(expected));
    std::printf("sensors reported:             %zu\n", later.size());

    const bool ok = laterExchanges == expected && laterEnumeration == 0 && later == first;
    if (!ok) std::printf("FAILED: the later collection does not cost what it should\n");
    if (!ok) return 1;
    if (!timing) {
        const int more = argc > 2 ? std::atoi(argv[2]) - 1 : 0;
        for (int i = 0; i < more; ++i) (void)collector.collect();
        return 0;
    }

    const std::string temperatureKey = later.rbegin()->first;
    smc.open();
    const double readNs = nanosecondsPerCall(20000, [&] { (void)smc.getValue(temperatureKey); });
    smc.close();
    const double collectNs = nanosecondsPerCall(200, [&] { (void)collector.collect(); });
    std::printf("one temperature read:         %.0f ns (baseline, 2 exchanges)\n", readNs);
    std::printf("one later collection:         %.1f us = %.1f x the baseline\n", collectNs / 1000.0,
                collectNs / readNs);
    return 0;
}
