// The manager's members of the machine file: defaults when absent, and a member of the wrong shape
// refused with its path.
#include <gtest/gtest.h>

#include "platform/sim/machine.h"

namespace orrery::sim {
namespace {

TEST(ManagerMachine, ReadsBothBranchesAndTheApplicationsFolders) {
    using Status = platform::LoginItemStatus;
    // The branch is legacy, yet the modern members are filled in too: both sets are read whichever
    // branch is chosen. statusAfterUnregister and unregisterError are left out on purpose, to show
    // what absent members become.
    auto loaded = parseMachine(R"({"loginItems": {"branch": "legacy",
        "modern": {"status": 2, "statusAfterRegister": 3, "statusAfterOpenSettings": 1,
                   "registerError": "r", "openSettingsError": "o"},
        "legacy": {"jobs": [{"Label": 1}, 7], "setEnabled": false, "jobFollows": false,
                   "setEnabledError": "s", "registerBundleError": "b"},
        "alertAnswer": 1001, "callLog": "calls.txt"},
        "applicationsDirectories": []})", "m.json");
    ASSERT_TRUE(loaded) << loaded.error();
    // Refers into the parsed result, so it is valid only while loaded lives.
    const LoginItemsMachine& items = loaded->manager.loginItems;
    EXPECT_FALSE(items.modern);
    EXPECT_EQ(items.status, Status::requiresApproval);
    EXPECT_EQ(items.statusAfterRegister, Status::notFound);
    // Absent from the text, so this is the default, unlike the statuses around it, which come from
    // the numbers 2, 3 and 1.
    EXPECT_EQ(items.statusAfterUnregister, Status::notRegistered);
    EXPECT_EQ(items.statusAfterOpenSettings, Status::enabled);
    EXPECT_EQ(items.registerError, "r");
    EXPECT_EQ(items.unregisterError, std::nullopt);
    EXPECT_EQ(items.openSettingsError, "o");
    // The jobs array is kept as given, even the 7 that is not an object; entries are not checked
    // at parsing.
    EXPECT_EQ(items.jobs.dump(), R"([{"Label":1},7])");
    EXPECT_FALSE(items.setEnabledAnswer);
    EXPECT_EQ(items.setEnabledError, "s");
    EXPECT_EQ(items.registerBundleError, "b");
    EXPECT_FALSE(items.jobFollows);
    EXPECT_EQ(items.alertAnswer, 1001);
    EXPECT_EQ(items.callLog, std::filesystem::path("calls.txt"));
    EXPECT_TRUE(loaded->manager.applicationsDirectories.empty());
}

TEST(ManagerMachine, WrongShapesAreNamed) {
    // Each pair holds a machine text and a fragment its error must contain. Matching a fragment
    // leaves the rest of the wording free, but the full member path is required, down to the array
    // index: [1] is the second folder, counted from 0.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"loginItems": {"branch": "new"}})", "member loginItems.branch"},
        {R"({"loginItems": {"modern": {"status": "1"}}})", "member loginItems.modern.status"},
        {R"({"loginItems": {"modern": {"statusAfterRegister": 4}}})", "member loginItems.modern.statusAfterRegister must be 0, 1, 2 or 3"},
        {R"({"loginItems": {"modern": {"registerError": 1}}})", "member loginItems.modern.registerError"},
        {R"({"loginItems": {"legacy": {"registerBundleError": ""}}})", "member loginItems.legacy.registerBundleError"},
        {R"({"loginItems": {"legacy": {"setEnabled": 1}}})", "member loginItems.legacy.setEnabled"},
        {R"({"loginItems": {"callLog": 3}})", "member loginItems.callLog"},
        {R"({"loginItems": []})", "member loginItems must be an object"},
        {R"({"applicationsDirectories": ["/Applications", 2]})", "member applicationsDirectories[1]"},
    };
    for (const auto& [text, expected] : cases) {
        auto loaded = parseMachine(text, "m.json");
        // Must stop the test on success, because the next line reads the error, which exists only
        // when parsing failed.
        ASSERT_FALSE(loaded) << text;
        EXPECT_NE(loaded.error().find(expected), std::string::npos) << loaded.error();
    }
}

}  // namespace
}  // namespace orrery::sim
