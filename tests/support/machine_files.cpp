/*
 * Loads machines by fixture name or from text through one helper, which turns a refused load into
 * a non-fatal failure, so the calling test runs on with a default-constructed machine.
 */
#include "tests/support/machine_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace orrery::test {

namespace {
const std::filesystem::path kFixtures = std::filesystem::path(ORRERY_SOURCE_DIR) / "fixtures" / "machines";

sim::Machine orFail(Expected<sim::Machine> loaded) {
    if (!loaded) {
        ADD_FAILURE() << loaded.error();
        return {};
    }
    return std::move(*loaded);
}
}  // namespace

sim::Machine fixtureMachine(const std::string& name) { return orFail(sim::loadMachine(kFixtures / (name + ".json"))); }

std::vector<std::string> fixtureNames() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(kFixtures))
        if (entry.path().extension() == ".json") names.push_back(entry.path().stem().string());
    // Directory iteration has no specified order; sorting makes the list the same on every run.
    std::sort(names.begin(), names.end());
    return names;
}

sim::Machine machineFromText(std::string_view json) { return orFail(sim::parseMachine(json, "test.json")); }

}  // namespace orrery::test
