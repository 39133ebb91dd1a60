// The monitor's own autostart entry, in a temporary configuration folder: written so that the
// desktop-entry reader takes it back whole with the program's path, removed again, and read as off
// when hidden, switched off for GNOME, or naming a program that is gone.
#include "monitor/linux/autostart_entry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "platform/linux/desktop_entry.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/test_files.h"

namespace orrery::monitor {
namespace {

namespace fs = std::filesystem;

TEST(MonitorAutostartEntry, WrittenReadAndRemoved) {
    test::TemporaryFolder config("orrery-autostart");
    ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    // A program path with a space and a quote: the Exec line must give it back.
    const fs::path program = config.path() / "my \"bin\"" / "OrreryMonitor";
    fs::create_directories(program.parent_path());
    std::ofstream(program) << "#!/bin/sh\n";
    fs::permissions(program, fs::perms::owner_all);

    AutostartEntry entry(program);
    EXPECT_FALSE(entry.enabled());
    ASSERT_EQ(entry.setEnabled(true), "");
    EXPECT_TRUE(entry.enabled());
    const fs::path file = config.path() / "autostart/com.orrery.OrreryMonitor.desktop";
    ASSERT_EQ(AutostartEntry::path(), file);
    const auto parsed = platform::parseDesktopEntry(test::readText(file));
    ASSERT_TRUE(parsed);
    const auto exec = platform::parseExec(*parsed->string("Exec"));
    ASSERT_TRUE(exec);
    EXPECT_EQ(*exec, std::vector<std::string>{program.string()});

    const std::string text = test::readText(file);
    for (const auto& [from, to] : {std::pair{"X-GNOME-Autostart-enabled=true", "X-GNOME-Autostart-enabled=false"},
                                   std::pair{"Type=Application", "Type=Application\nHidden=true"}}) {
        std::string changed = text;
        changed.replace(changed.find(from), std::string(from).size(), to);
        std::ofstream(file) << changed;
        EXPECT_FALSE(entry.enabled()) << to;
    }
    std::ofstream(file) << text;
    EXPECT_TRUE(entry.enabled());
    fs::remove(program);
    EXPECT_FALSE(entry.enabled()) << "the program is gone";

    ASSERT_EQ(entry.setEnabled(false), "");
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(entry.setEnabled(false), "") << "removing an absent entry is no failure";
    EXPECT_NE(AutostartEntry(fs::path("relative/OrreryMonitor")).setEnabled(true), "");
    EXPECT_FALSE(fs::exists(file)) << "a refused write leaves nothing";
    ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace orrery::monitor
