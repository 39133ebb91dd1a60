// The real launcher with real child processes: one instance at a time, reaped, and a hung one
// replaced.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>

#include "platform/linux/system/app_launcher.h"
#include "platform/linux/system/sd_event_run_loop.h"
#include "tests/support/temporary_folder.h"

namespace orrery::platform {
namespace {

namespace fs = std::filesystem;

class AppLauncherTest : public ::testing::Test {
protected:
    void SetUp() override {
        app = root / "Reporter.app";
        fs::create_directories(app / "Contents" / "MacOS");
        std::ofstream(app / "Contents" / "Info.plist")
            << R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
               R"(<key>CFBundleExecutable</key><string>Reporter</string></dict></plist>)";
    }

    // The application appends a line to `runs` each time it starts, with the number of arguments it
    // was given, then sleeps `seconds`.
    void writeApplication(double seconds) {
        const fs::path exe = app / "Contents" / "MacOS" / "Reporter";
        std::ofstream(exe) << "#!/bin/sh\necho \"run $#\" >> '" << (root / "runs").string() << "'\nexec sleep "
                           << seconds << "\n";
        fs::permissions(exe, fs::perms::owner_all);
    }
    int runs() {
        std::ifstream in(root / "runs");
        int n = 0;
        for (std::string line; std::getline(in, line);) ++n;
        return n;
    }
    void runFor(double seconds) {
        loop.postAfter(seconds, [this] { loop.stop(); });
        loop.run();
    }

    test::TemporaryFolder folder{"orrery-launcher"};
    const fs::path root = folder.path();
    fs::path app;
    std::unique_ptr<SdEventRunLoop> loopOwner = std::move(*SdEventRunLoop::create(false));
    SdEventRunLoop& loop = *loopOwner;
};

TEST_F(AppLauncherTest, DoesNotStartASecondInstanceWhileTheFirstRuns) {
    writeApplication(0.3);
    SpawnAppLauncher launcher(loop, 30.0);
    launcher.openApplication(app);
    launcher.openApplication(app);
    EXPECT_TRUE(launcher.isRunning());
    EXPECT_EQ(launcher.launches(), 1);
    runFor(1.0);
    EXPECT_FALSE(launcher.isRunning()) << "reaped once it ended";
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "no child left to collect";
    EXPECT_EQ(runs(), 1);
    std::string firstRun;
    std::getline(std::ifstream(root / "runs"), firstRun);
    EXPECT_EQ(firstRun, "run 0") << "like a double-click, the program gets no arguments";

    launcher.openApplication(app);  // ended: the next request starts it again
    runFor(1.0);
    EXPECT_EQ(runs(), 2);
}

TEST_F(AppLauncherTest, AHungInstanceIsStoppedAtItsLimitSoTheNextRequestStartsAFreshOne) {
    writeApplication(60);
    SpawnAppLauncher launcher(loop, 0.2);
    launcher.openApplication(app);
    runFor(0.6);
    EXPECT_FALSE(launcher.isRunning());
    launcher.openApplication(app);
    EXPECT_EQ(launcher.launches(), 2);
    runFor(0.6);
    EXPECT_EQ(runs(), 2);
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "no zombie";
}

// The executable is looked up once: a later launch does not read the Info.plist again (here it
// names another program by then), unless the executable found has gone; a bundle without one is
// looked at again at the next request.
TEST_F(AppLauncherTest, TheExecutableIsLookedUpOnceWhileItIsThere) {
    SpawnAppLauncher launcher(loop, 30.0);
    launcher.openApplication(app);  // no executable yet
    EXPECT_EQ(launcher.launches(), 0);
    writeApplication(0);
    launcher.openApplication(app);
    EXPECT_EQ(launcher.launches(), 1);
    runFor(0.5);
    ASSERT_EQ(runs(), 1);

    // The Info.plist now names an executable that is not there: the one found before still starts.
    std::ofstream(app / "Contents" / "Info.plist")
        << R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
           R"(<key>CFBundleExecutable</key><string>Renamed</string></dict></plist>)";
    launcher.openApplication(app);
    EXPECT_EQ(launcher.launches(), 2);
    runFor(0.5);
    EXPECT_EQ(runs(), 2);

    // The executable found before has gone: the bundle is looked at again, and names nothing there.
    fs::remove(app / "Contents" / "MacOS" / "Reporter");
    launcher.openApplication(app);
    EXPECT_EQ(launcher.launches(), 2);
    EXPECT_FALSE(launcher.isRunning());
}

TEST_F(AppLauncherTest, ABundleWithoutAnExecutableStartsNothing) {
    SpawnAppLauncher launcher(loop, 30.0);
    launcher.openApplication(app);  // Info.plist names an executable that is not there
    launcher.openApplication(root / "Missing.app");
    EXPECT_EQ(launcher.launches(), 0);
    EXPECT_FALSE(launcher.isRunning());
}

}  // namespace
}  // namespace orrery::platform
