// The plug-in copier on temporary trees: which entries count as plug-ins and in what order, the
// replace-then-copy of each, links copied as links and never followed, and the faults that must
// leave everything outside the destination as it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "plugins_manager/copy_shipped_plugins.h"
#include "tests/support/test_files.h"
#include "tests/support/temporary_folder.h"

namespace orrery::plugins_manager {
namespace {

namespace fs = std::filesystem;

using test::writeText;

// The tree below `root` as sorted relative paths, links shown with their target.
std::vector<std::string> listing(const fs::path& root) {
    std::vector<std::string> out;
    if (!fs::exists(fs::symlink_status(root))) return out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        std::string entry = it->path().lexically_relative(root).string();
        if (it->is_symlink()) entry += " -> " + fs::read_symlink(it->path()).string();
        out.push_back(entry);
    }
    std::sort(out.begin(), out.end());
    return out;
}

class CopyShippedPlugins : public ::testing::Test {
protected:
    void SetUp() override {
        plugIns = root / "Manager.app/Contents/PlugIns";
        container = root / "container";
        outside = root / "outside";
        fs::create_directories(container);
        writeText(outside / "keep.txt", "keep");
    }

    [[nodiscard]] fs::path destPath() const { return container / "Library/Application Support/external-modules"; }
    void copy() { copyShippedPlugins(plugIns, container); }

    test::TemporaryFolder folder{"orrery-copier"};
    const fs::path root = folder.path();
    fs::path plugIns, container, outside;
};

TEST_F(CopyShippedPlugins, FindsSuffixedEntriesDepthFirstInNameOrderWithoutFollowingLinks) {
    writeText(plugIns / "b.orybundle3/Contents/Info.plist", "b");
    writeText(plugIns / "a.orybundle3/Contents/PlugIns/n.orybundle3/Contents/Info.plist", "n");
    writeText(plugIns / "X.oryBundle3/Contents/Info.plist", "capital");
    writeText(plugIns / "c.orybundle3x/Info.plist", "longer suffix");
    writeText(plugIns / "sub/d.orybundle3/Contents/Info.plist", "d");
    writeText(plugIns / "file.orybundle3", "a plain file");
    writeText(outside / "hidden.orybundle3/Info.plist", "behind a link");
    fs::create_directory_symlink(outside, plugIns / "linked");
    fs::create_directory_symlink(outside / "hidden.orybundle3", plugIns / "link.orybundle3");

    const std::vector<fs::path> expected = {
        plugIns / "a.orybundle3", plugIns / "a.orybundle3/Contents/PlugIns/n.orybundle3", plugIns / "b.orybundle3",
        plugIns / "file.orybundle3", plugIns / "link.orybundle3", plugIns / "sub/d.orybundle3"};
    EXPECT_EQ(shippedPluginPaths(plugIns), expected);
}

TEST_F(CopyShippedPlugins, CopiesEveryPluginFlatNestedOnesTwiceAndLinksAsLinks) {
    writeText(plugIns / "a.orybundle3/Contents/Info.plist", "a");
    writeText(plugIns / "a.orybundle3/Contents/PlugIns/n.orybundle3/Contents/Info.plist", "n");
    writeText(plugIns / "X.oryBundle3/Contents/Info.plist", "capital");
    fs::create_directory_symlink("/", plugIns / "a.orybundle3/Contents/root");
    fs::create_symlink("Contents/Info.plist", plugIns / "a.orybundle3/info");
    fs::create_directory_symlink(outside, plugIns / "linked.orybundle3");

    copy();

    EXPECT_EQ(listing(destPath()), (std::vector<std::string>{
                                   "a.orybundle3",
                                   "a.orybundle3/Contents",
                                   "a.orybundle3/Contents/Info.plist",
                                   "a.orybundle3/Contents/PlugIns",
                                   "a.orybundle3/Contents/PlugIns/n.orybundle3",
                                   "a.orybundle3/Contents/PlugIns/n.orybundle3/Contents",
                                   "a.orybundle3/Contents/PlugIns/n.orybundle3/Contents/Info.plist",
                                   "a.orybundle3/Contents/root -> /",
                                   "a.orybundle3/info -> Contents/Info.plist",
                                   "linked.orybundle3 -> " + outside.string(),
                                   "n.orybundle3",
                                   "n.orybundle3/Contents",
                                   "n.orybundle3/Contents/Info.plist",
                               }));
    EXPECT_EQ(test::readText(destPath() / "n.orybundle3/Contents/Info.plist"), "n");
    EXPECT_EQ(listing(outside), (std::vector<std::string>{"keep.txt"}));
}

TEST_F(CopyShippedPlugins, EachLaunchReplacesTheCopiesOfShippedPluginsOnly) {
    writeText(plugIns / "p.orybundle3/Contents/Info.plist", "new");
    writeText(plugIns / "one/q.orybundle3/marker", "first");
    writeText(plugIns / "two/q.orybundle3/marker", "second");
    writeText(destPath() / "p.orybundle3/Contents/stale", "stale");
    writeText(destPath() / "unrelated.orybundle3/kept", "kept");
    // A stale copy that is a link to a folder elsewhere: the link goes, the folder stays whole.
    writeText(plugIns / "r.orybundle3/Info.plist", "r");
    fs::create_directory_symlink(outside, destPath() / "r.orybundle3");
    // A stale plain file under a shipped name.
    writeText(plugIns / "s.orybundle3/Info.plist", "s");
    writeText(destPath() / "s.orybundle3", "a file");

    copy();
    copy();

    EXPECT_EQ(listing(destPath() / "p.orybundle3"), (std::vector<std::string>{"Contents", "Contents/Info.plist"}));
    EXPECT_EQ(test::readText(destPath() / "q.orybundle3/marker"), "second");  // the later one in walk order wins
    EXPECT_EQ(test::readText(destPath() / "unrelated.orybundle3/kept"), "kept");
    EXPECT_FALSE(fs::is_symlink(destPath() / "r.orybundle3"));
    EXPECT_EQ(test::readText(destPath() / "r.orybundle3/Info.plist"), "r");
    EXPECT_EQ(test::readText(destPath() / "s.orybundle3/Info.plist"), "s");
    EXPECT_EQ(listing(outside), (std::vector<std::string>{"keep.txt"}));
}

TEST_F(CopyShippedPlugins, MissingOrUnreadablePlugInsStillCreateTheDestination) {
    // Missing, and a file where the folder should be (unreadable as a folder even for root).
    for (bool asFile : {false, true}) {
        SCOPED_TRACE(asFile ? "PlugIns is a file" : "no PlugIns");
        fs::remove_all(root / "Manager.app");
        fs::remove_all(container / "Library");
        if (asFile) writeText(plugIns, "not a folder");
        copy();
        EXPECT_TRUE(fs::is_directory(destPath()));
        EXPECT_TRUE(listing(destPath()).empty());
    }
    EXPECT_TRUE(shippedPluginPaths(std::nullopt).empty());
}

TEST_F(CopyShippedPlugins, WithoutADestinationNothingIsCopiedOrTouched) {
    writeText(plugIns / "p.orybundle3/Info.plist", "p");
    // The destination is a file; then a file stands where a parent folder should be created.
    writeText(destPath(), "a file");
    copy();
    EXPECT_EQ(test::readText(destPath()), "a file");

    fs::remove_all(container / "Library");
    writeText(container / "Library/Application Support", "a file");
    copy();
    EXPECT_EQ(test::readText(container / "Library/Application Support"), "a file");

    // No container location at all.
    copyShippedPlugins(plugIns, std::nullopt);
    EXPECT_EQ(ensureExternalModulesPath(std::nullopt), std::nullopt);
    EXPECT_EQ(listing(outside), (std::vector<std::string>{"keep.txt"}));
}

TEST_F(CopyShippedPlugins, AFailedCopySkipsThatPluginOnlyAndLeavesNoHalfCopy) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads unreadable files; the failure cannot be made here";
    writeText(plugIns / "a.orybundle3/Contents/Info.plist", "a");
    writeText(plugIns / "a.orybundle3/Contents/secret", "unreadable");
    fs::permissions(plugIns / "a.orybundle3/Contents/secret", fs::perms::none);
    writeText(plugIns / "b.orybundle3/Info.plist", "b");
    copy();
    EXPECT_FALSE(fs::exists(destPath() / "a.orybundle3"));
    EXPECT_EQ(test::readText(destPath() / "b.orybundle3/Info.plist"), "b");
}

}  // namespace
}  // namespace orrery::plugins_manager
