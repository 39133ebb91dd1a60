// The plug-in copier on temporary trees: which entries count as plug-ins and in what order, the
// replace-then-copy of each, links copied as links and never followed, and the faults that must
// leave everything outside the destination as it was: links at the destination's folders, links
// swapped in while a copy runs, two copies at once, a copy killed half-way.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <latch>
#include <thread>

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

// The tree below `root` with the bytes of each file: equal for two trees only when one is a whole
// copy of the other.
std::vector<std::string> contents(const fs::path& root) {
    std::vector<std::string> out = listing(root);
    for (auto& entry : out)
        if (fs::is_regular_file(fs::symlink_status(root / entry))) entry += " = " + test::readText(root / entry);
    return out;
}

// Names in `folder` that start as a copy in progress does.
std::vector<std::string> copiesInProgress(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with(kCopyInProgressPrefix)) names.push_back(name);
    }
    return names;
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
    EXPECT_EQ(listing(outside), (std::vector<std::string>{"keep.txt"}));
}

// A link put at external-modules or at a folder above it, up to the container, is refused, not
// followed: the copy would otherwise go wherever it points.
TEST_F(CopyShippedPlugins, ALinkAtTheDestinationOrAFolderAboveItIsNotFollowed) {
    writeText(plugIns / "p.orybundle3/Contents/Info.plist", "p");
    for (const char* linked : {"Library/Application Support/external-modules",
                               "Library/Application Support", "Library"}) {
        SCOPED_TRACE(linked);
        fs::remove_all(container / "Library");
        fs::remove_all(outside / "target");
        fs::create_directories(outside / "target");
        fs::create_directories((container / linked).parent_path());
        fs::create_directory_symlink(outside / "target", container / linked);

        copy();

        EXPECT_TRUE(fs::is_symlink(container / linked));
        EXPECT_EQ(listing(outside), (std::vector<std::string>{"keep.txt", "target"}));
    }
}

// The tree below `root` with each entry's permissions.
std::vector<std::string> listingWithModes(const fs::path& root) {
    std::vector<std::string> out = listing(root);
    for (auto& entry : out)
        entry += " " + std::to_string(static_cast<unsigned>(fs::symlink_status(root / entry).permissions()));
    return out;
}

// A folder of the copy in progress is swapped for a link to a folder outside that has the same
// folders inside (private ones), and a link to it is put at the plug-in's name, after one of the
// copy's entries is written: nothing reaches that folder (no entry, no change of mode), no part of
// a copy is put in place, and the next launch puts a whole copy there.
TEST_F(CopyShippedPlugins, ALinkSwappedInWhileCopyingGetsNothingWritten) {
    writeText(plugIns / "p.orybundle3/Contents/Info.plist", "p");
    for (int i = 0; i < 5; ++i) writeText(plugIns / "p.orybundle3/Contents/Resources" / std::to_string(i), "r" + std::to_string(i));
    const fs::path trap = outside / "trap";
    // 5 resources, Resources, Info.plist, Contents, the plug-in folder itself.
    const int entries = 9;
    for (int swapAt : {1, 4, entries}) {
        SCOPED_TRACE("swapped after entry " + std::to_string(swapAt));
        fs::remove_all(container / "Library");
        fs::remove_all(root / "moved");
        fs::remove_all(trap);
        fs::create_directories(root / "moved");
        fs::create_directories(trap);
        std::vector<std::string> trapWhenSwapped;
        int step = 0;
        copyShippedPlugins(plugIns, container, [&] {
            if (++step != swapAt) return;
            for (const auto& entry : fs::directory_iterator(destPath())) {
                if (fs::symlink_status(entry.path()).type() != fs::file_type::directory) continue;
                const fs::path moved = root / "moved" / entry.path().filename();
                fs::rename(entry.path(), moved);
                fs::create_directory_symlink(trap, entry.path());
                for (const auto& inside : fs::recursive_directory_iterator(moved))
                    if (inside.is_directory()) fs::create_directories(trap / inside.path().lexically_relative(moved));
            }
            if (!fs::exists(fs::symlink_status(destPath() / "p.orybundle3")))
                fs::create_directory_symlink(trap, destPath() / "p.orybundle3");
            for (const auto& inside : fs::recursive_directory_iterator(trap))
                fs::permissions(inside.path(), fs::perms::owner_all);
            trapWhenSwapped = listingWithModes(trap);
        });
        ASSERT_GE(step, swapAt);
        EXPECT_EQ(listingWithModes(trap), trapWhenSwapped);
        EXPECT_EQ(listing(outside).front(), "keep.txt");
        // Whatever is at the plug-in's name is not a part of a copy: the link put there stays.
        EXPECT_TRUE(fs::is_symlink(destPath() / "p.orybundle3"));
        EXPECT_EQ(copiesInProgress(destPath()), std::vector<std::string>{});

        copy();
        EXPECT_EQ(contents(destPath() / "p.orybundle3"), contents(plugIns / "p.orybundle3"));
        EXPECT_EQ(listing(destPath()).size(), contents(plugIns).size());
        EXPECT_EQ(listingWithModes(trap), trapWhenSwapped);
    }
}

// Two managers started together: each copy is made whole before it replaces the other, whichever
// comes last, and neither removes what the other is making.
TEST_F(CopyShippedPlugins, TwoCopiesAtOnceAlwaysLeaveOneWholePlugin) {
    // Big enough that the two copies overlap for many entries.
    for (int part = 0; part < 20; ++part)
        for (int file = 0; file < 100; ++file)
            writeText(plugIns / "big.orybundle3/Contents/Resources" / std::to_string(part) / std::to_string(file),
                      std::to_string(part * 100 + file));
    const auto whole = contents(plugIns / "big.orybundle3");
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::latch start(2);
        auto launch = [&] {
            start.arrive_and_wait();
            copy();
        };
        std::thread first(launch), second(launch);
        first.join();
        second.join();
        EXPECT_EQ(contents(destPath() / "big.orybundle3"), whole);
        EXPECT_EQ(listing(destPath()).size(), whole.size() + 1);  // the plug-in and nothing else
    }
}

// A manager killed half-way through its copy (the copier left at that point, its lock released as
// by the kernel at a kill) leaves the earlier copy in place; the next launch clears what it left.
TEST_F(CopyShippedPlugins, AKilledCopyLeavesTheEarlierCopyAndTheNextLaunchClearsItsRemains) {
    writeText(plugIns / "p.orybundle3/Contents/Info.plist", "first");
    writeText(plugIns / "p.orybundle3/Contents/Resources/a", "a");
    copy();
    const auto earlier = contents(destPath() / "p.orybundle3");
    writeText(plugIns / "p.orybundle3/Contents/Info.plist", "second");
    writeText(plugIns / "p.orybundle3/Contents/Resources/b", "b");
    struct Killed {};
    int step = 0;
    EXPECT_THROW(copyShippedPlugins(plugIns, container,
                                    [&] {
                                        if (++step == 2) throw Killed{};
                                    }),
                 Killed);
    EXPECT_EQ(contents(destPath() / "p.orybundle3"), earlier);

    copy();
    EXPECT_EQ(contents(destPath() / "p.orybundle3"), contents(plugIns / "p.orybundle3"));
    EXPECT_EQ(copiesInProgress(destPath()), std::vector<std::string>{});
}

// A copy that fails half-way (here: something in the way of one of its folders, as root cannot be
// refused a read) leaves the earlier copy in place and no temporary behind.
TEST_F(CopyShippedPlugins, AFailedCopyKeepsTheEarlierCopyAndLeavesNothingBehind) {
    writeText(plugIns / "p.orybundle3/Contents/Info.plist", "first");
    copy();
    const auto earlier = contents(destPath() / "p.orybundle3");
    writeText(plugIns / "p.orybundle3/Contents/Info.plist", "second");
    writeText(plugIns / "p.orybundle3/Contents/Resources/a", "a");
    writeText(plugIns / "q.orybundle3/Info.plist", "q");
    int step = 0;
    copyShippedPlugins(plugIns, container, [&] {
        if (++step != 1) return;
        for (const auto& name : copiesInProgress(destPath())) writeText(destPath() / name / "Contents/Resources", "in the way");
    });
    EXPECT_EQ(contents(destPath() / "p.orybundle3"), earlier);
    EXPECT_EQ(test::readText(destPath() / "q.orybundle3/Info.plist"), "q");
    EXPECT_EQ(copiesInProgress(destPath()), std::vector<std::string>{});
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
