// The whole-file reader takes regular files only, and never waits: a FIFO or a device where the
// watch file, an Info.plist or the machine file should be is refused at once.
#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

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

}  // namespace
}  // namespace orrery::platform
