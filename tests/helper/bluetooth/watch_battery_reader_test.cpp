// The watch battery reader's rhythm (launch, read 5 s later, every 40 s, sleep and wake) and the
// rules by which a file is taken or refused.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/utf8.h"
#include "common/watch_file.h"
#include "helper/bluetooth/watch_battery_reader.h"
#include "helper/bluetooth/watch_file_parse.h"
#include "platform/fakes/manual_events.h"
#include "platform/fakes/recording_app_launcher.h"
#include "platform/fakes/virtual_run_loop.h"
#include "tests/support/temporary_folder.h"

namespace orrery::helper {
namespace {

namespace fs = std::filesystem;

// Fixture for the reader on a virtual clock: time moves when a test calls loop.advance, so the
// moments named in the tests count from the reader's construction. A test prepares the folders and
// the file, builds the reader, then moves time or sends sleep and wake and looks at the recorded
// launches and the device map.
class WatchReaderTest : public ::testing::Test {
protected:
    // Aardvark.png sorts before both bundles, so a lookup that took the first name without
    // checking for .app would pick it. The container's folders are made here because std::ofstream
    // creates no missing folder and would fail without a word.
    void SetUp() override {
        resources = root / "Helper.app" / "Contents" / "Resources";
        container = root / "container";
        fs::create_directories(resources / "ORYAppleWatchReporter.app");
        fs::create_directories(resources / "Zeta.app");
        std::ofstream(resources / "Aardvark.png") << "not an app";
        fs::create_directories(container / "Library" / "Application Support");
    }

    // The temporary stream closes at the end of the statement, so the whole text is on disk before
    // a test moves time. Writing again replaces the earlier text.
    void writeFile(const std::string& text) { std::ofstream(watchFileInContainer(container)) << text; }

    // Builds the reader on first use, and building it already launches the reporter. A test that
    // needs a file or a changed resources folder at time 0 must arrange it before the first call.
    WatchBatteryReader& reader() {
        if (!reader_) reader_ = std::make_unique<WatchBatteryReader>(loop, workspace, launcher, resources, container);
        return *reader_;
    }

    // Declaration order matters: root is initialised from folder, and reader_ comes last so that
    // it is destroyed before the loop, events and launcher it was built on.
    test::TemporaryFolder folder{"orrery-watch"};
    const fs::path root = folder.path();
    fs::path resources, container;
    fakes::VirtualRunLoop loop;
    fakes::ManualEvents workspace;
    fakes::RecordingAppLauncher launcher;
    std::unique_ptr<WatchBatteryReader> reader_;
};

const char* kPhoneAndWatch = R"({
  "5c-1d-d9-3a-7b-20" : {"batteryLevel" : 83, "isCharging" : false, "name" : "Anna’s iPhone"},
  "5c-1d-d9-3a-7b-21" : {"batteryLevel" : 71, "isCharging" : true, "name" : ""}
})";

TEST_F(WatchReaderTest, LaunchesAtOnceReadsFiveSecondsLaterAndRepeatsEveryFortySeconds) {
    writeFile(kPhoneAndWatch);
    reader();
    ASSERT_EQ(launcher.launches.size(), 1u);
    EXPECT_EQ(launcher.launches[0], resources / "ORYAppleWatchReporter.app") << "the first .app by name";

    loop.advance(4.999);
    EXPECT_TRUE(reader().devices().empty());
    loop.advance(0.001);
    ASSERT_EQ(reader().devices().size(), 2u);
    const EntryMap& watch = reader().devices().at("5c-1d-d9-3a-7b-21");
    EXPECT_EQ(watch.at("batteryLevel"), Value(71));
    EXPECT_EQ(watch.at("isCharging"), Value(true));
    EXPECT_EQ(watch.at("name"), Value(""));

    writeFile("{}");
    // From t = 5 to 39.999, one millisecond short of the second launch.
    loop.advance(34.999);
    EXPECT_EQ(launcher.launches.size(), 1u) << "just before 40 s";
    loop.advance(0.001);  // t = 40: second launch
    EXPECT_EQ(launcher.launches.size(), 2u);
    // The file already holds an empty object, but a launch alone reads nothing: the map from t = 5
    // stands until the read at 45.
    EXPECT_EQ(reader().devices().size(), 2u);
    loop.advance(5.0);  // t = 45: an empty object empties the map
    EXPECT_TRUE(reader().devices().empty());
    loop.advance(35.0);
    EXPECT_EQ(launcher.launches.size(), 3u);
}

// The reporter is looked up once and kept while it is there (a bundle's contents do not change
// while the helper runs): a launch reads no folder. Once it has gone, the folder is read again.
TEST_F(WatchReaderTest, TheReporterIsLookedUpOnceWhileItIsThere) {
    reader();
    fs::create_directories(resources / "Aaa.app");  // would come first by name
    loop.advance(WatchBatteryReader::kRefreshInterval);
    ASSERT_EQ(launcher.launches.size(), 2u);
    EXPECT_EQ(launcher.launches[1], resources / "ORYAppleWatchReporter.app");
    // With the remembered bundle gone, the new lookup finds Aaa.app and Zeta.app and takes the
    // first by name.
    fs::remove_all(resources / "ORYAppleWatchReporter.app");
    loop.advance(WatchBatteryReader::kRefreshInterval);
    ASSERT_EQ(launcher.launches.size(), 3u);
    EXPECT_EQ(launcher.launches[2], resources / "Aaa.app");
}

TEST_F(WatchReaderTest, WakeInsideACycleLaunchesNothingMoreAndSleepPausesTheTimer) {
    reader();
    loop.advance(2.0);
    workspace.sendWillSleep();
    workspace.sendDidWake();  // inside the cycle started at 0
    EXPECT_EQ(launcher.launches.size(), 1u);

    loop.advance(8.0);  // t = 10
    workspace.sendWillSleep();
    loop.advance(100.0);  // ticks at 40, 80 and 120 are dropped
    EXPECT_EQ(launcher.launches.size(), 1u);
    // t = 110: the last cycle ended at 5, so this wake is free to start one. It runs until 115 and
    // is over before the tick at 120.
    workspace.sendDidWake();
    EXPECT_EQ(launcher.launches.size(), 2u) << "waking starts a cycle at once";
    // Waking does not restart the timer. Its ticks stay on multiples of 40 from construction;
    // counted from the wake, the next would come at 150.
    loop.advance(10.0);  // t = 120: the timer's own rhythm
    EXPECT_EQ(launcher.launches.size(), 3u);
}

TEST_F(WatchReaderTest, TheContainerIsProvisionedBeforeEachLaunch) {
    std::vector<std::string> steps;
    // Set before the reader is built, since the constructor launches at once. Both callbacks
    // append to the same vector, which is what makes their relative order visible.
    launcher.onLaunch = [&](const fs::path&) { steps.push_back("launch"); };
    reader_ = std::make_unique<WatchBatteryReader>(loop, workspace, launcher, resources, container,
                                                   [&] { steps.push_back("provision"); });
    loop.advance(40.0);
    EXPECT_EQ(steps, (std::vector<std::string>{"provision", "launch", "provision", "launch"}));
}

TEST_F(WatchReaderTest, ATickInsideACycleIsDropped) {
    writeFile(kPhoneAndWatch);
    reader();
    loop.advance(5.0);
    // A cycle lasts 5 s and ticks are 40 s apart, so the timer alone never overlaps itself.
    // Sleeping and waking at 37 starts a cycle off the beat, and the tick at 40 falls inside it.
    workspace.sendWillSleep();
    loop.advance(32.0);  // t = 37
    workspace.sendDidWake();  // a cycle from 37 to 42
    ASSERT_EQ(launcher.launches.size(), 2u);
    writeFile("{}");
    loop.advance(3.0);  // t = 40: the timer ticks inside the cycle
    EXPECT_EQ(launcher.launches.size(), 2u) << "a dropped tick is not queued";
    EXPECT_EQ(reader().devices().size(), 2u);
    loop.advance(2.0);  // t = 42: the cycle's read
    EXPECT_TRUE(reader().devices().empty());
    // The cycle from 37 ended at 42, so the tick at 80 launches again.
    loop.advance(38.0);  // t = 80
    EXPECT_EQ(launcher.launches.size(), 3u);
}

TEST_F(WatchReaderTest, ASleepDuringACycleLetsTheReadHappen) {
    writeFile(kPhoneAndWatch);
    reader();
    // Sleep holds back the timer's launches, not a read already scheduled: the one due at t = 5
    // still comes.
    workspace.sendWillSleep();
    loop.advance(5.0);
    EXPECT_EQ(reader().devices().size(), 2u);
    workspace.sendDidWake();
    EXPECT_EQ(launcher.launches.size(), 2u) << "no flag stays stuck across sleep: waking starts a cycle";
}

TEST_F(WatchReaderTest, BadFilesKeepTheLastGoodMap) {
    writeFile(kPhoneAndWatch);
    reader();
    loop.advance(5.0);
    // A copy, so that later reads cannot alter what they are compared with.
    const DeviceMap good = reader().devices();
    ASSERT_EQ(good.size(), 2u);
    // Each bad file is what the next cycle (launch at 40 s, read at 45 s) finds.
    for (const char* bad : {R"({"5c-1d-d9-3a-7b-20": {"batteryLevel": 1}, "count": 2})", "[]", "{\"a\": {",
                            "not json", ""}) {
        writeFile(bad);
        loop.advance(WatchBatteryReader::kRefreshInterval);
        EXPECT_EQ(reader().devices(), good) << bad;
    }
    fs::remove(watchFileInContainer(container));
    loop.advance(WatchBatteryReader::kRefreshInterval);
    EXPECT_EQ(reader().devices(), good) << "missing file";
    // One launch at 0, then one in each of six intervals (five bad files and the missing one), at
    // 40 to 240: a refused file does not stop the rhythm.
    EXPECT_EQ(launcher.launches.size(), 7u);
}

TEST_F(WatchReaderTest, NoReporterMeansNoLaunchNoReadAndNoStuckFlag) {
    fs::remove_all(resources);
    fs::create_directories(resources);
    writeFile(kPhoneAndWatch);
    reader();
    EXPECT_TRUE(launcher.launches.empty());
    // Long enough to pass 5, 40 and 45, so both possible reads and the second tick are covered.
    loop.advance(45.0);
    EXPECT_TRUE(reader().devices().empty()) << "the file is not read either";
    fs::create_directories(resources / "ORYAppleWatchReporter.app");
    // A cycle marked as begun without a reporter would make this wake count as inside it, and
    // nothing would launch.
    workspace.sendDidWake();
    EXPECT_EQ(launcher.launches.size(), 1u) << "no stuck flag: once there is a reporter, the next trigger launches it";
}

TEST(WatchFile, EntriesPassThroughWithTheKindsARepliesCanCarry) {
    const auto map = parseWatchFile(
        R"({"aa": {"batteryLevel": 50, "isCharging": false, "name": "W", "extra": 1.5, "nested": {"x": 1},
                   "list": [1], "nothing": null, "huge": 18446744073709551615}, "bb": {}})");
    ASSERT_TRUE(map.has_value());
    // Unsupported values cost the field, not the entry or the file: nested, list, nothing and huge
    // (2^64 - 1, above the signed 64-bit range) are left out, while the empty entry bb stays a
    // device.
    const DeviceMap expected = {
        {"aa", {{"batteryLevel", 50}, {"isCharging", false}, {"name", "W"}, {"extra", 1.5}}},
        {"bb", {}},
    };
    EXPECT_EQ(*map, expected);
    EXPECT_TRUE(map->at("aa").at("batteryLevel").isInteger());
    // Unlike an unsupported field, an entry that is not an object refuses everything, aa included.
    EXPECT_FALSE(parseWatchFile(R"({"aa": {}, "bb": 3})").has_value());
    EXPECT_FALSE(parseWatchFile("\"text\"").has_value());
}

// Users name their phones freely: what D-Bus refuses in a name or a key becomes U+FFFD, the device
// stays, and so does every other one. Refused: nesting past the limit (never the stack's end).
TEST(WatchFile, NamesAndKeysAreMadeValidForDbusAndEveryDeviceStays) {
    const std::string r = "\xEF\xBF\xBD";
    const struct {
        const char* what;
        const char* inFile;     // as the reporter writes it (escaped or not)
        std::string inReply;
    } cases[] = {
        {"U+FFFE", R"(Bob\ufffes phone)", "Bob" + r + "s phone"},
        {"U+FFFF written raw", "Bob\xEF\xBF\xBF", "Bob" + r},
        {"U+FDD0", R"(\ufdd0Watch)", r + "Watch"},
        {"a NUL", R"(a\u0000b)", "a" + r + "b"},
        {"an ordinary name", "Bob\xE2\x80\x99s phone", "Bob\xE2\x80\x99s phone"},
    };
    for (const auto& c : cases) {
        // The second device's key ends in an escaped U+FFFE in each case, so keys are tested
        // beside names.
        const std::string file = std::string(R"({"aa-bb-cc-dd-ee-01": {"batteryLevel": 80, "name": ")") + c.inFile +
                                 R"("}, "aa-bb-cc-dd-ee-02\ufffe": {"batteryLevel": 64, "name": "Watch"}})";
        const auto map = parseWatchFile(file);
        ASSERT_TRUE(map.has_value()) << c.what;
        EXPECT_EQ(map->at("aa-bb-cc-dd-ee-01").at("name"), Value(c.inReply)) << c.what;
        EXPECT_EQ(map->at("aa-bb-cc-dd-ee-02" + r).at("batteryLevel"), Value(64)) << c.what << ": the other device";
        for (const auto& [key, entry] : *map) {
            // Text that forDbus returns unchanged needs no more replacing, so this holds for keys
            // and string values alike.
            EXPECT_EQ(utf8::forDbus(key), key) << c.what;
            for (const auto& [field, value] : entry) {
                if (value.isString()) {
                    EXPECT_EQ(utf8::forDbus(value.string()), value.string()) << c.what;
                }
            }
        }
    }
    // The brackets balance, so it is the depth of 100,000 that refuses this text, not its syntax;
    // a shallow list would merely be left out.
    EXPECT_FALSE(parseWatchFile(R"({"aa": {"x": )" + std::string(100'000, '[') + std::string(100'000, ']') + "}}"));
}

}  // namespace
}  // namespace orrery::helper
