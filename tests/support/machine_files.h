// Machine files for tests: the fixtures of fixtures/machines and machines written in a test. A file
// that the loader refuses fails the calling test with the loader's message and gives an empty
// machine.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/sim/machine.h"

namespace orrery::test {

// fixtures/machines/<name>.json.
sim::Machine fixtureMachine(const std::string& name);
// The fixtures' names (file names without ".json"), sorted.
std::vector<std::string> fixtureNames();
// A machine from the text of a machine file.
sim::Machine machineFromText(std::string_view json);

}  // namespace orrery::test
