// Cost of SMC key access on the Mac14,6 machine file: one later getValue (value bytes alone, the
// key's type and size being known from its first read), and the full first key
// enumeration (2 + 2409 exchanges). The baseline is one bare exchange with the simulated controller
// in the same run, so the figures read as multiples of what the controller itself costs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <variant>

#include "helper/smc/smc.h"
#include "platform/sim/machine.h"
#include "platform/sim/smc_client.h"

namespace {

using namespace orrery;

const sim::Machine& mac14_6() {
    static const sim::Machine machine = [] {
        auto loaded = sim::loadMachine(ORRERY_SOURCE_DIR "/fixtures/machines/Mac14,6.json");
        if (!loaded) {
            std::fprintf(stderr, "%s\n", loaded.error().c_str());
            std::exit(1);
        }
        return std::move(*loaded);
    }();
    return machine;
}

void BM_BareExchange(benchmark::State& state) {
    sim::SimSMCUserClient client(mac14_6());
    (void)client.open();
    platform::SMCParamBlock in{};
    in.key = platform::fourCharacterCode("TC0P");
    in.command = static_cast<std::uint8_t>(platform::SMCCommand::readKeyInfo);
    for (auto _ : state) {
        platform::SMCParamBlock out{};
        std::size_t size = sizeof out;
        benchmark::DoNotOptimize(client.call(platform::kSMCUserClientSelector, in, out, size));
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_BareExchange);

void BM_GetValue(benchmark::State& state) {
    auto owned = std::make_unique<sim::SimSMCUserClient>(mac14_6());
    auto* client = owned.get();
    helper::Smc smc(std::move(owned));
    smc.open();
    const std::string key = smc.keysList().front();
    const std::uint64_t before = client->exchangeCount();
    for (auto _ : state) benchmark::DoNotOptimize(smc.getValue(key));
    state.counters["exchanges/op"] =
        static_cast<double>(client->exchangeCount() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_GetValue);

void BM_FirstKeysList(benchmark::State& state) {
    std::uint64_t exchanges = 0;
    std::size_t keys = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto owned = std::make_unique<sim::SimSMCUserClient>(mac14_6());
        auto* client = owned.get();
        helper::Smc smc(std::move(owned));
        smc.open();
        state.ResumeTiming();
        keys = smc.keysList().size();
        state.PauseTiming();
        exchanges += client->exchangeCount();
        state.ResumeTiming();
    }
    state.counters["exchanges/op"] = static_cast<double>(exchanges) / static_cast<double>(state.iterations());
    state.counters["keys"] = static_cast<double>(keys);
}
BENCHMARK(BM_FirstKeysList)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
