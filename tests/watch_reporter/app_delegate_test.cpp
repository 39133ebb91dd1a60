// The reporter application on the simulated device framework and virtual time: what the watch file
// holds after a run, that the application ends on every path, and that a failed or abandoned run
// leaves an older file as it was.
#include "watch_reporter/app_delegate.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>


#include "common/watch_file.h"
#include "platform/sim/mobile_device.h"
#include "platform/fakes/virtual_run_loop.h"
#include "tests/support/pump.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/test_files.h"
#include "tests/watch_reporter/phone_and_watch.h"

namespace orrery::watch_reporter {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

using test::kPhoneAndWatch;

using orrery::test::readText;

using orrery::test::writeText;

// A framework whose device list waits until the test releases it, as a device that stops
// answering would.
class HungFramework final : public platform::MobileDeviceFramework {
public:
    std::optional<DeviceList> createDeviceList() override {
        std::unique_lock lock(mutex_);
        released_.wait(lock, [this] { return release_; });
        return sim::SimMobileDeviceFramework(Json::parse(kPhoneAndWatch)).createDeviceList();
    }
    void release() {
        std::lock_guard lock(mutex_);
        release_ = true;
        released_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool release_ = false;
};

class Reporter : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(container_ / "Library" / "Application Support");
        file_ = container_ / "Library" / "Application Support" / "applewatchbt.json";
    }

    std::shared_ptr<AppDelegate> makeDelegate(std::shared_ptr<platform::MobileDeviceFramework> framework,
                                              std::optional<fs::path> container) {
        framework_ = framework;
        return std::make_shared<AppDelegate>(AppDelegate::Environment{
            std::move(framework), &loop_, [container] { return container; }, [this] { ++terminations_; }});
    }

    // Runs the loop until the application has ended and the query's thread has let go of the
    // framework (its last act after posting the completion), leaving `holders` references: the
    // test's and the delegate's, plus any the test keeps itself.
    void runUntilTerminated(long holders = 2) {
        EXPECT_TRUE(orrery::test::pumpUntil(loop_, [&] { return terminations_ > 0 && framework_.use_count() <= holders; }))
            << "the query's thread did not finish";
        loop_.runPending();
    }

    std::vector<std::string> folderEntries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(file_.parent_path())) names.push_back(e.path().filename().string());
        return names;
    }

    fakes::VirtualRunLoop loop_;
    orrery::test::TemporaryFolder folder_{"orrery-reporter"};
    const fs::path container_ = folder_.path();
    fs::path file_;
    int terminations_ = 0;
    std::shared_ptr<platform::MobileDeviceFramework> framework_;
};

TEST_F(Reporter, PhoneAndWatchGiveTwoMembersOfExactlyThreeFields) {
    auto delegate =
        makeDelegate(std::make_shared<sim::SimMobileDeviceFramework>(Json::parse(kPhoneAndWatch)), container_);
    writeText(file_, R"({"old-device": {"batteryLevel": 1, "isCharging": false, "name": "Old"}})");
    delegate->applicationDidFinishLaunching();
    runUntilTerminated();
    EXPECT_EQ(terminations_, 1);
    const std::string text = readText(file_);
    EXPECT_EQ(Json::parse(text), Json::parse(R"({
        "aa-bb-cc-dd-ee-01": {"batteryLevel": 80, "isCharging": false, "name": "Phone"},
        "aa-bb-cc-dd-ee-02": {"batteryLevel": 64, "isCharging": true, "name": "Watch"}})"));
    EXPECT_NE(text.find("\n  \""), std::string::npos) << "not pretty-printed: " << text;
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"applewatchbt.json"});  // no temporary left behind
}

TEST_F(Reporter, NoDeviceWritesAnEmptyObject) {
    writeText(file_, R"({"old": {"batteryLevel": 1, "isCharging": false, "name": "Old"}})");
    auto delegate = makeDelegate(std::make_shared<sim::SimMobileDeviceFramework>(Json::array()), container_);
    delegate->applicationDidFinishLaunching();
    runUntilTerminated();
    EXPECT_EQ(terminations_, 1);
    EXPECT_EQ(readText(file_), "{}\n");
}

// Nothing written is a failure the reporter reports (its program then exits with status 1), and it
// still ends.
TEST_F(Reporter, MissingFolderOrContainerWritesNothingAndStillEndsWithAFailure) {
    fs::remove_all(container_ / "Library");
    auto missingFolder =
        makeDelegate(std::make_shared<sim::SimMobileDeviceFramework>(Json::parse(kPhoneAndWatch)), container_);
    missingFolder->applicationDidFinishLaunching();
    runUntilTerminated();
    EXPECT_EQ(terminations_, 1);
    EXPECT_FALSE(fs::exists(container_ / "Library"));  // no folder created
    ASSERT_TRUE(missingFolder->writeFailure());
    EXPECT_NE(missingFolder->writeFailure()->find("applewatchbt.json"), std::string::npos) << *missingFolder->writeFailure();

    terminations_ = 0;
    auto noContainer =
        makeDelegate(std::make_shared<sim::SimMobileDeviceFramework>(Json::parse(kPhoneAndWatch)), std::nullopt);
    EXPECT_FALSE(noContainer->watchFilePath());
    noContainer->applicationDidFinishLaunching();
    runUntilTerminated();
    EXPECT_EQ(terminations_, 1);
    EXPECT_TRUE(noContainer->writeFailure());
}

// A device name that is not UTF-8 (a lone surrogate as some encoders write it, a stray byte) is
// written repaired; the other devices are written with it. Noncharacters are well-formed UTF-8 and
// go into the file as they are (the helper makes them valid for D-Bus when it reads the file).
TEST_F(Reporter, NamesThatAreNotUtf8AreWrittenRepairedBesideTheOtherDevices) {
    writeText(file_, R"({"old": {"batteryLevel": 1, "isCharging": false, "name": "Old"}})");
    auto delegate = makeDelegate(std::make_shared<sim::SimMobileDeviceFramework>(Json::array()), container_);
    const auto entry = [](const char* name) {
        return EntryMap{{"batteryLevel", Value(1)}, {"isCharging", Value(false)}, {"name", Value(std::string(name))}};
    };
    const DeviceBatteryMap devices{{"aa-bb-cc-dd-ee-01", entry("bad \xff name")},
                                   {"aa-bb-cc-dd-ee-02", entry("Watch \xED\xA0\x80")},
                                   {"aa-bb-cc-dd-ee-03", entry("Bob\xEF\xBF\xBE")}};
    delegate->writeWatchFile(devices);
    EXPECT_EQ(terminations_, 1);
    EXPECT_FALSE(delegate->writeFailure());
    const Json written = Json::parse(readText(file_));
    EXPECT_EQ(written.size(), 3u);
    EXPECT_EQ(written["aa-bb-cc-dd-ee-01"]["name"], "bad \xEF\xBF\xBD name");
    EXPECT_EQ(written["aa-bb-cc-dd-ee-02"]["name"], "Watch \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(written["aa-bb-cc-dd-ee-03"]["name"], "Bob\xEF\xBF\xBE");
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"applewatchbt.json"});
}

TEST_F(Reporter, SecondRunWithFewerDevicesKeepsOnlyItsOwn) {
    auto first = makeDelegate(std::make_shared<sim::SimMobileDeviceFramework>(Json::parse(kPhoneAndWatch)), container_);
    first->applicationDidFinishLaunching();
    runUntilTerminated();
    ASSERT_EQ(Json::parse(readText(file_)).size(), 2U);

    Json phoneOnly = Json::parse(kPhoneAndWatch);
    phoneOnly[0].erase("companionProxy");
    auto second = makeDelegate(std::make_shared<sim::SimMobileDeviceFramework>(phoneOnly), container_);
    second->applicationDidFinishLaunching();
    runUntilTerminated();
    EXPECT_EQ(Json::parse(readText(file_)),
              Json::parse(R"({"aa-bb-cc-dd-ee-01": {"batteryLevel": 80, "isCharging": false, "name": "Phone"}})"));
}

TEST_F(Reporter, QueryPastItsLimitEndsTheApplicationWithoutWriting) {
    const std::string old = R"({"old": {"batteryLevel": 1, "isCharging": false, "name": "Old"}})";
    writeText(file_, old);
    auto hung = std::make_shared<HungFramework>();
    auto delegate = makeDelegate(hung, container_);
    delegate->applicationDidFinishLaunching();
    loop_.advance(kQueryTimeLimit - 0.001);
    EXPECT_EQ(terminations_, 0);
    EXPECT_TRUE(delegate->queryOutstanding());
    loop_.advance(0.001);
    EXPECT_EQ(terminations_, 1);
    EXPECT_TRUE(delegate->timedOut());
    EXPECT_TRUE(delegate->queryOutstanding());  // tells the program not to wait for the thread

    // Should the device answer after all, its late result is dropped.
    hung->release();
    runUntilTerminated(3);
    EXPECT_EQ(terminations_, 1);
    EXPECT_EQ(readText(file_), old);
}

TEST_F(Reporter, CompletionAfterTheDelegateIsGoneDoesNothing) {
    auto hung = std::make_shared<HungFramework>();
    auto delegate = makeDelegate(hung, container_);
    delegate->applicationDidFinishLaunching();
    delegate.reset();
    hung->release();
    terminations_ = 1;  // nothing will end the application: wait for the thread only
    runUntilTerminated(2);
    loop_.advance(kQueryTimeLimit + 1);
    EXPECT_EQ(terminations_, 1);
    EXPECT_FALSE(fs::exists(file_));
}

TEST(WatchFile, TextAndLocation) {
    EXPECT_EQ(watchFileText({}), "{}");
    EXPECT_EQ(watchFileLocation(fs::path("/c")), fs::path("/c/Library/Application Support/applewatchbt.json"));
    EXPECT_FALSE(watchFileLocation(std::nullopt));
}

}  // namespace
}  // namespace orrery::watch_reporter
