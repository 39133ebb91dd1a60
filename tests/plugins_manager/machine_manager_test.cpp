// The manager's members of the machine file: defaults when absent, and a member of the wrong shape
// refused with its path.
#include <gtest/gtest.h>

#include "platform/sim/machine.h"

namespace orrery::sim {
namespace {

TEST(ManagerMachine, ReadsBothBranchesAndTheApplicationsFolders) {
    auto loaded = parseMachine(R"({"loginItems": {"branch": "legacy",
        "modern": {"status": 2, "statusAfterRegister": 3, "statusAfterOpenSettings": 1},
        "legacy": {"jobs": [{"Label": 1}, 7], "setEnabled": false, "jobFollows": false},
        "alertAnswer": 1001, "callLog": "calls.txt"},
        "applicationsDirectories": []})", "m.json");
    ASSERT_TRUE(loaded) << loaded.error();
    const LoginItemsMachine& items = loaded->manager.loginItems;
    EXPECT_FALSE(items.modern);
    EXPECT_EQ(items.status, 2);
    EXPECT_EQ(items.statusAfterRegister, 3);
    EXPECT_EQ(items.statusAfterUnregister, 0);
    EXPECT_EQ(items.statusAfterOpenSettings, 1);
    EXPECT_EQ(items.jobs.dump(), R"([{"Label":1},7])");
    EXPECT_FALSE(items.setEnabledAnswer);
    EXPECT_FALSE(items.jobFollows);
    EXPECT_EQ(items.alertAnswer, 1001);
    EXPECT_EQ(items.callLog, std::filesystem::path("calls.txt"));
    EXPECT_TRUE(loaded->manager.applicationsDirectories.empty());
}

TEST(ManagerMachine, WrongShapesAreNamed) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"loginItems": {"branch": "new"}})", "member loginItems.branch"},
        {R"({"loginItems": {"modern": {"status": "1"}}})", "member loginItems.modern.status"},
        {R"({"loginItems": {"legacy": {"setEnabled": 1}}})", "member loginItems.legacy.setEnabled"},
        {R"({"loginItems": {"callLog": 3}})", "member loginItems.callLog"},
        {R"({"loginItems": []})", "member loginItems must be an object"},
        {R"({"applicationsDirectories": ["/Applications", 2]})", "member applicationsDirectories[1]"},
    };
    for (const auto& [text, expected] : cases) {
        auto loaded = parseMachine(text, "m.json");
        ASSERT_FALSE(loaded) << text;
        EXPECT_NE(loaded.error().find(expected), std::string::npos) << loaded.error();
    }
}

}  // namespace
}  // namespace orrery::sim
