// The whole-file reader takes regular files only, and never waits: a FIFO or a device where the
// watch file, an Info.plist or the machine file should be is refused at once. The whole-file
// writer never shows a reader a partial file and never leaves a temporary behind, even when its
// process is killed while it writes (the reporter is, at its time limit).
#include "platform/files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temporary_folder.h"
#include "tests/support/test_files.h"

namespace orrery::platform {
namespace {

namespace fs = std::filesystem;

TEST(ReadFile, TakesRegularFilesOnlyAndNeverBlocks) {
    test::TemporaryFolder root("orrery-files");
    const fs::path regular = root.path() / "regular";
    test::writeText(regular, "{}\n");
    const fs::path fifo = root.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(root.path() / "folder");
    fs::create_symlink(fifo, root.path() / "link-to-fifo");
    fs::create_symlink("/dev/zero", root.path() / "link-to-zero");
    fs::create_symlink(regular, root.path() / "link-to-regular");

    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"regular", "{}\n"},
        {"folder", std::nullopt},
        {"fifo", std::nullopt},
        {"link-to-fifo", std::nullopt},
        {"link-to-zero", std::nullopt},
        {"link-to-regular", std::nullopt},  // a final symbolic link is not followed
        {"missing", std::nullopt},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(readFile(root.path() / name, 1024), expected) << name;
    EXPECT_EQ(readFile("/dev/zero", 1024), std::nullopt) << "a device";
}

TEST(ReadFile, AFileOverTheLimitIsRefusedWhole) {
    test::TemporaryFolder root("orrery-files");
    test::writeText(root.path() / "f", std::string(100, 'x'));
    EXPECT_EQ(readFile(root.path() / "f", 100), std::string(100, 'x'));
    EXPECT_EQ(readFile(root.path() / "f", 99), std::nullopt);
}


std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(WriteFileAtomically, AWriterKilledAtAnyMomentLeavesTheOldFileOrTheNewOneAndNoTemporary) {
    test::TemporaryFolder root("orrery-files");
    const fs::path target = root.path() / "applewatchbt.json";
    const std::string big(4 << 20, 'n');
    ASSERT_TRUE(writeFileAtomically(target, std::string(4 << 20, 'o'), 0644));
    for (int round = 0; round < 40; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (;;) (void)writeFileAtomically(target, big, 0644);
        }
        // Kill times spread over the writes: early rounds before the first one ends, later ones
        // anywhere in a write.
        std::this_thread::sleep_for(std::chrono::microseconds(500 * round));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        const std::string now = test::readText(target);
        ASSERT_TRUE(now == big || now == std::string(4 << 20, 'o')) << "round " << round << ": a partial file";
        // The bytes are written without a name; only a kill in the instant between naming the
        // written file and renaming it leaves it, and the next write removes it.
        const auto names = namesIn(root.path());
        const std::string killed = ".applewatchbt.json." + std::to_string(child) + ".";
        ASSERT_LE(names.size(), 2u) << "round " << round;
        if (names.size() == 2) {
            ASSERT_EQ(names[0].rfind(killed, 0), 0u) << "round " << round << ": " << names[0];
        }
        ASSERT_TRUE(writeFileAtomically(target, std::string(4 << 20, 'o'), 0644));
        ASSERT_EQ(namesIn(root.path()), std::vector<std::string>{"applewatchbt.json"}) << "round " << round;
    }
}

TEST(WriteFileAtomically, RemovesTemporariesOfWritersThatAreGoneAndKeepsOthers) {
    test::TemporaryFolder root("orrery-files");
    const fs::path target = root.path() / "f.json";
    const pid_t gone = ::fork();
    ASSERT_GE(gone, 0);
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    const std::string stale = ".f.json." + std::to_string(gone) + ".0";
    const std::string live = ".f.json." + std::to_string(::getpid()) + ".7";
    for (const char* other : {".g.json.1.0", ".f.json.x.0"}) test::writeText(root.path() / other, "other");
    test::writeText(root.path() / stale, "half");
    test::writeText(root.path() / live, "in progress");

    ASSERT_TRUE(writeFileAtomically(target, "{}", 0644));
    EXPECT_EQ(namesIn(root.path()), (std::vector<std::string>{live, ".f.json.x.0", ".g.json.1.0", "f.json"}));
    EXPECT_EQ(test::readText(target), "{}");
}

TEST(WriteFileAtomically, TheNewFileHasTheModeLessTheUmaskAndFailuresChangeNothing) {
    test::TemporaryFolder root("orrery-files");
    const mode_t old = ::umask(027);
    const auto written = writeFileAtomically(root.path() / "f", "x", 0666);
    ::umask(old);
    ASSERT_TRUE(written);
    struct stat st {};
    ASSERT_EQ(::stat((root.path() / "f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    EXPECT_FALSE(writeFileAtomically(root.path() / "missing" / "f", "x", 0644));
    fs::create_directory(root.path() / "f.d");
    EXPECT_FALSE(writeFileAtomically(root.path() / "f.d", "x", 0644)) << "a folder is not replaced";
    EXPECT_EQ(namesIn(root.path()), (std::vector<std::string>{"f", "f.d"}));
}

}  // namespace
}  // namespace orrery::platform
