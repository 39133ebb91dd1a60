// Where a group container lives, and the helper's provisioning of it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "platform/containers.h"
#include "tests/support/temporary_folder.h"

namespace orrery::platform {
namespace {

TEST(GroupContainer, LocationFollowsTheXdgRules) {
    struct Case {
        const char* id;
        const char* xdg;
        const char* home;
        std::optional<std::filesystem::path> expected;
    };
    const Case cases[] = {
        {"group.a", nullptr, "/home/u", "/home/u/.local/share/group.a"},
        {"group.a", "/data", "/home/u", "/data/group.a"},
        {"group.a", "relative/dir", "/home/u", "/home/u/.local/share/group.a"},  // relative XDG is ignored
        {"group.a", "", "/home/u", "/home/u/.local/share/group.a"},
        {"group.a", nullptr, nullptr, std::nullopt},
        {"group.a", nullptr, "relative", std::nullopt},
        {"../escape", nullptr, "/home/u", std::nullopt},  // an identifier is a name, never a path
        {"a/b", nullptr, "/home/u", std::nullopt},
        {"", nullptr, "/home/u", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(groupContainerPath(c.id, c.xdg, c.home), c.expected) << c.id << " " << (c.xdg ? c.xdg : "-");
}

TEST(GroupContainer, ProvisioningCreatesAPrivateContainerWithItsLibraryFolder) {
    const test::TemporaryFolder folder("orrery-containers");
    const auto& root = folder.path();
    ::setenv("XDG_DATA_HOME", root.c_str(), 1);
    const auto container = provisionGroupContainer("group.test");
    ASSERT_EQ(container, root / "group.test");
    EXPECT_TRUE(std::filesystem::is_directory(*container / "Library" / "Application Support"));
    struct stat st {};
    ASSERT_EQ(::stat(container->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(provisionGroupContainer("group.test"), container) << "a second start finds it in place";
    ::unsetenv("XDG_DATA_HOME");
}

TEST(GroupContainer, AContainerOpenToOthersIsMadePrivateOnceAndLinksAreLeftAlone) {
    const test::TemporaryFolder folder("orrery-containers");
    const auto& root = folder.path();
    ::setenv("XDG_DATA_HOME", root.c_str(), 1);
    const auto modeOf = [](const std::filesystem::path& p) {
        struct stat st {};
        return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 0u;
    };
    // As another program of the group left it under the usual umask.
    std::filesystem::create_directories(root / "group.open" / "Library");
    ::chmod((root / "group.open").c_str(), 0755);
    ASSERT_TRUE(provisionGroupContainer("group.open"));
    EXPECT_EQ(modeOf(root / "group.open"), 0700u);
    // The user opens it on purpose: the next start leaves it so.
    ::chmod((root / "group.open").c_str(), 0750);
    ASSERT_TRUE(provisionGroupContainer("group.open"));
    EXPECT_EQ(modeOf(root / "group.open"), 0750u);

    // A container that is a link to a folder elsewhere: that folder's mode is not the group's.
    std::filesystem::create_directories(root / "elsewhere");
    ::chmod((root / "elsewhere").c_str(), 0755);
    std::filesystem::create_directory_symlink(root / "elsewhere", root / "group.link");
    (void)provisionGroupContainer("group.link");
    EXPECT_EQ(modeOf(root / "elsewhere"), 0755u);

    // A link at "Library": nothing is made where it points.
    std::filesystem::create_directories(root / "group.lib");
    std::filesystem::create_directory_symlink(root / "elsewhere", root / "group.lib" / "Library");
    EXPECT_FALSE(provisionGroupContainer("group.lib"));
    EXPECT_FALSE(std::filesystem::exists(root / "elsewhere" / "Application Support"));
    ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace orrery::platform
