// The sensor maps every fixture machine gives, first and later collections alike, against maps
// recorded in tests/helper/smc/collected/ (one file per fixture). The recorded maps are what the
// collectors returned before the temperature candidates were worked out once per key list; any
// change to what a collection reports (a key, a title, a value, an integer turned into a float)
// fails here.
//
// Each fixture is collected in four variants that reach the rules the candidates depend on: the
// file as it is; one performance and one efficiency core (core limits bite); no core counts (the
// default of four); and every other temperature key failing to read (a title then goes to a later
// key that shares it).
//
// ORRERY_RECORD_COLLECTED_MAPS=1 writes the files again from the code under test instead of
// comparing; only do that for a change that is meant to alter the maps.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/sim_rig.h"

namespace orrery::helper {
namespace {

using Json = nlohmann::ordered_json;
using test::fixtureMachine;
using test::fixtureNames;
using test::SimRig;

const char* const kRecordedFolder = ORRERY_SOURCE_DIR "/tests/helper/smc/collected/";

// Strings, integers, floats and booleans stay apart: 48.0 is written as a float and read back as one.
Json toJson(const SensorMap& map) {
    Json out = Json::object();
    for (const auto& [key, entry] : map) {
        Json fields = Json::object();
        for (const auto& [field, value] : entry) {
            switch (value.kind()) {
            case Value::Kind::String: fields[field] = value.string(); break;
            case Value::Kind::Integer: fields[field] = value.integer(); break;
            case Value::Kind::Double: fields[field] = value.real(); break;
            case Value::Kind::Boolean: fields[field] = value.boolean(); break;
            }
        }
        out[key] = std::move(fields);
    }
    return out;
}

struct Variant {
    const char* name;
    std::function<void(sim::Machine&)> apply;
};

const std::vector<Variant>& variants() {
    static const std::vector<Variant> all = {
        {"as is", [](sim::Machine&) {}},
        {"one core of each kind",
         [](sim::Machine& m) {
             m.sysctl["hw.perflevel0.logicalcpu"] = std::int64_t{1};
             m.sysctl["hw.perflevel1.logicalcpu"] = std::int64_t{1};
         }},
        {"no core counts",
         [](sim::Machine& m) {
             m.sysctl.erase("hw.perflevel0.logicalcpu");
             m.sysctl.erase("hw.perflevel1.logicalcpu");
         }},
        {"every other temperature key failing",
         [](sim::Machine& m) {
             if (!m.smc) return;
             bool fail = false;
             for (const sim::SmcKey& k : m.smc->keys)
                 if (k.key.starts_with("T") && (fail = !fail)) m.smc->failingKeys.insert(k.key);
         }},
    };
    return all;
}

TEST(CollectedMaps, EveryFixtureGivesTheRecordedMapsAtTheFirstAndLaterCollections) {
    const bool record = std::getenv("ORRERY_RECORD_COLLECTED_MAPS") != nullptr;
    const std::vector<std::string> names = fixtureNames();
    ASSERT_FALSE(names.empty());
    for (const std::string& name : names) {
        const std::string path = kRecordedFolder + name + ".json";
        Json recorded = Json::object();
        if (!record) {
            std::ifstream in(path);
            ASSERT_TRUE(in) << "no recorded maps for " << name << " at " << path;
            recorded = Json::parse(in);
        }
        for (const Variant& variant : variants()) {
            sim::Machine machine = fixtureMachine(name);
            variant.apply(machine);
            SimRig rig(std::move(machine));
            auto collector = rig.collector();
            const Json first = toJson(*collector.collect());
            const Json later = toJson(*collector.collect());
            if (record) {
                recorded[variant.name] = first;
                continue;
            }
            ASSERT_TRUE(recorded.contains(variant.name)) << name << ": " << variant.name;
            EXPECT_EQ(first, recorded[variant.name]) << name << ", " << variant.name << ", first collection";
            EXPECT_EQ(later, recorded[variant.name]) << name << ", " << variant.name << ", later collection";
        }
        if (record) {
            std::ofstream out(path);
            out << recorded.dump(1) << '\n';
            ASSERT_TRUE(out) << path;
        }
    }
}

// A controller whose readings change and whose keys stop and start answering between collections:
// the machine's controller, with the second value byte of every read changed by `drift` (a fraction
// of a degree, a few revolutions per minute) and the keys in `refused` failing at every read. A
// fan's limits ("F…Mn", "F…Mx") are the controller's constants and never drift: a collector keeps
// them from their first reading.
class ChangingController final : public platform::SMCUserClient {
public:
    explicit ChangingController(const sim::Machine& machine) : controller_(machine) {}

    std::uint32_t open() override { return controller_.open(); }
    void close() override { controller_.close(); }
    platform::SMCResult call(std::uint32_t selector, const platform::SMCParamBlock& input,
                             platform::SMCParamBlock& output, std::size_t& outputSize) override {
        const auto command = static_cast<platform::SMCCommand>(input.command);
        if (command != platform::SMCCommand::keyAtIndex && refused.contains(input.key))
            return platform::SMCResult::ioError;
        const platform::SMCResult result = controller_.call(selector, input, output, outputSize);
        if (result == platform::SMCResult::success && command == platform::SMCCommand::readBytes &&
            !isFanLimit(input.key))
            output.bytes[1] ^= drift;
        return result;
    }

    static bool isFanLimit(std::uint32_t code) {
        const std::string key = keyString(code);
        return key[0] == 'F' && (key.ends_with("Mn") || key.ends_with("Mx"));
    }

    std::uint8_t drift = 0;
    std::set<std::uint32_t> refused;

private:
    sim::SimSMCUserClient controller_;
};

// A collector that has collected before gives what a new collector gives for the same readings,
// while readings change and a reported key stops answering and comes back; and a map it handed out
// stays as it was while it is held (the cache holds the map it serves during the next collection).
TEST(CollectedMaps, LaterCollectionsEqualANewCollectorsWhenReadingsChangeOrKeysStopAnswering) {
    struct Step {
        const char* what;
        std::uint8_t drift;
        bool refuseFirstTemperature;
    };
    const Step steps[] = {
        {"the same readings", 0, false},
        {"readings drift", 0x5A, false},
        {"the first reported temperature fails", 0x5A, true},
        {"it reads again, readings drift", 0x33, false},
        {"the same readings again", 0x33, false},
        {"it fails again, readings drift back", 0, true},
        {"every key reads again", 0, false},
    };
    for (const std::string& name : fixtureNames()) {
        const sim::Machine machine = fixtureMachine(name);
        auto owned = std::make_unique<ChangingController>(machine);
        ChangingController& controller = *owned;
        Smc smc(std::move(owned));
        sim::SimHIDEventSystem hid(machine);
        sim::SimKernelValues kernel(machine);
        SensorCollector collector(smc, hid, kernel);

        std::shared_ptr<const SensorMap> held = collector.collect();
        SensorMap heldAsReturned = *held;
        std::string firstTemperature;
        for (const auto& [key, entry] : heldAsReturned)
            if (key[0] == 'T' && firstTemperature.empty()) firstTemperature = key;
        ASSERT_FALSE(firstTemperature.empty()) << name;

        for (const Step& step : steps) {
            controller.drift = step.drift;
            controller.refused.clear();
            if (step.refuseFirstTemperature) controller.refused.insert(*keyCode(firstTemperature));
            std::shared_ptr<const SensorMap> next = collector.collect();
            const SensorMap expected = *SensorCollector(smc, hid, kernel).collect();
            EXPECT_EQ(toJson(*next), toJson(expected)) << name << ": " << step.what;
            EXPECT_EQ(*held, heldAsReturned) << name << ": " << step.what << ": a map handed out changed";
            EXPECT_EQ(next->contains(firstTemperature), !step.refuseFirstTemperature) << name << ": " << step.what;
            held = std::move(next);
            heldAsReturned = *held;
        }
    }
}

}  // namespace
}  // namespace orrery::helper
