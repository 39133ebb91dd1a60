// The helper's memory under a flood of calls and after one large input, as a process on a private
// session bus. RSS is read from /proc and checked against fault thresholds only (a helper that keeps
// a reply per unread call, or a parsed report, is tens of megabytes over them); the figures
// themselves come from bench/load.
#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "common/settings.h"
#include "common/watch_file.h"
#include "platform/bluetooth_profiler.h"
#include "platform/linux/system/dbus_listener.h"
#include "tests/support/bus_load.h"
#include "tests/support/bus_name.h"
#include "tests/support/child_process.h"
#include "tests/support/private_bus.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/wait.h"

namespace orrery {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path helperProgram(const char* set) {
    return fs::path(ORRERY_BUNDLES_DIR) / set / "OrreryPluginsManager.app/Contents/Library/LoginItems" /
           (std::string(HelperBundleIdentifier) + ".app") / "Contents/MacOS/OrrerySMCHelper";
}

std::map<std::string, std::string> environmentFor(const test::PrivateBus& bus, const fs::path& home) {
    return {{"DBUS_SESSION_BUS_ADDRESS", bus.address()},
            {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent"},
            {"HOME", home.string()},
            {"XDG_DATA_HOME", ""}};
}

void waitForService(const test::PrivateBus& bus, const test::ChildProcess& helper) {
    auto connection = sdbus::createSessionBusConnectionWithAddress(bus.address());
    ASSERT_TRUE(test::waitForBusName(*connection, std::string(HelperBundleIdentifier))) << helper.standardError();
}

// A client pipelines calls without reading its replies: the helper's resident set must stay under
// the threshold while it serves them, and come back near its idle figure once the client has gone.
TEST(HelperMemory, AFloodOfUnreadCallsLeavesTheHelperBoundedAndItShrinksBackAfterwards) {
    test::PrivateBus bus;
    const test::TemporaryFolder home("orrery-flood");
    auto env = environmentFor(bus, home.path());
    env["ORRERY_SIM_MACHINE"] = (fs::path(ORRERY_SOURCE_DIR) / "fixtures/machines/Mac14,6.json").string();
    test::ChildProcess helper(helperProgram("sim"), {}, env);
    waitForService(bus, helper);
    const test::BusMethod model{bus.address(), std::string(HelperBundleIdentifier), platform::kServiceObjectPath,
                                platform::kServiceInterface, "getModelDatawithReply"};
    ASSERT_EQ(test::callInTurn(model, 50, 5s).errors, 0);
    std::this_thread::sleep_for(1s);  // past the start-up work
    const long idle = test::residentKiB(helper.pid());
    ASSERT_TRUE(test::resetPeakResident(helper.pid()));

    ASSERT_TRUE(test::floodWithoutReading(model, 30'000, test::Replies::Wanted));
    // What was read is answered, and the next client is served once the flood has gone.
    EXPECT_EQ(test::callInTurn(model, 10, 10s).errors, 0);
    const long peak = test::peakResidentKiB(helper.pid());
    EXPECT_LT(peak, 32 * 1024) << "a reply kept per unread call (idle " << idle << " KiB)";
    long after = 0;
    test::waitUntil([&] { return (after = test::residentKiB(helper.pid())) <= idle + 2048; }, 5, 100ms);
    EXPECT_LE(after, idle + 2048) << "idle " << idle << " KiB, peak " << peak << " KiB";
    EXPECT_EQ(helper.terminate(10), 0);
}

// The Linux helper copied into a bundle of its own, beside a profiler that prints a given report and
// a reporter that writes nothing, so that the test decides both large inputs.
class HelperBundle {
public:
    HelperBundle(const fs::path& root, const fs::path& report) : root_(root) {
        const fs::path contents = root / "Helper.app/Contents";
        fs::create_directories(contents / "MacOS");
        writePlist(contents / "Info.plist", std::string(HelperBundleIdentifier), "OrrerySMCHelper");
        fs::copy_file(helperProgram("linux"), contents / "MacOS/OrrerySMCHelper");
        writeScript(contents / "MacOS" / platform::kBluezProfilerName, "exec cat '" + report.string() + "'");
        const fs::path reporter = contents / "Resources/Reporter.app/Contents";
        fs::create_directories(reporter / "MacOS");
        writePlist(reporter / "Info.plist", "com.orrery.test.reporter", "Reporter");
        writeScript(reporter / "MacOS/Reporter", "exit 0");
    }
    [[nodiscard]] fs::path program() const { return root_ / "Helper.app/Contents/MacOS/OrrerySMCHelper"; }

private:
    static void writePlist(const fs::path& path, const std::string& identifier, const std::string& executable) {
        std::ofstream(path) << R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
                            << "<key>CFBundleIdentifier</key><string>" << identifier << "</string>"
                            << "<key>CFBundleExecutable</key><string>" << executable << "</string></dict></plist>";
    }
    static void writeScript(const fs::path& path, const std::string& body) {
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(path, fs::perms::owner_all);
    }
    fs::path root_;
};

// A valid profiler report of `devices` connected devices (about 250 bytes each), of which only the
// first four report a battery level: the helper's map stays small whatever the report's size.
void writeReport(const fs::path& path, int devices) {
    std::ofstream out(path);
    out << R"({"SPBluetoothDataType": [{"device_connected": [)";
    for (int i = 0; i < devices; ++i) {
        char address[18];
        std::snprintf(address, sizeof address, "%02X:%02X:%02X:00:00:01", (i >> 16) & 0xFF, (i >> 8) & 0xFF, i & 0xFF);
        out << (i ? "," : "") << R"({"Device )" << i << R"(": {"device_address": ")" << address << R"(", )"
            << (i < 4 ? R"("device_batteryLevelMain": "50%", )" : "")
            << R"("device_minorType": "Keyboard", "device_productID": "0x0267", "device_vendorID": "0x004C",)"
            << R"( "device_services": "0x0800020 < HID ACL >", "device_firmwareVersion": "1.0.0"}})";
    }
    out << "]}]}\n";
}

// One 10 MB profiler report and one 100 MB watch file (refused) leave the helper, once idle again,
// within 1 MB of the same helper given small inputs, both measured at the same moment after start.
TEST(HelperMemory, OneLargeReportAndOneRefusedHugeWatchFileLeaveNothingBehind) {
    struct Run {
        test::PrivateBus bus;
        test::TemporaryFolder home{"orrery-large-input"};
        std::unique_ptr<HelperBundle> bundle;
        std::unique_ptr<test::ChildProcess> helper;
    };
    Run fresh, large;
    writeReport(fresh.home.path() / "report.json", 4);
    writeReport(large.home.path() / "report.json", 50'000);
    ASSERT_GT(fs::file_size(large.home.path() / "report.json"), 10u << 20);
    const fs::path container = large.home.path() / ".local/share" / std::string(SharedGroupIdentifier);
    const fs::path watchFile = watchFileInContainer(container);
    fs::create_directories(watchFile.parent_path());
    std::ofstream(watchFile).close();
    fs::resize_file(watchFile, 100u << 20);
    for (Run* run : {&fresh, &large}) {
        run->bundle = std::make_unique<HelperBundle>(run->home.path(), run->home.path() / "report.json");
        run->helper = std::make_unique<test::ChildProcess>(run->bundle->program(), std::vector<std::string>{},
                                                           environmentFor(run->bus, run->home.path()));
    }
    for (Run* run : {&fresh, &large}) waitForService(run->bus, *run->helper);
    // The profiler runs at start; the watch file is read 5 s after the reporter's launch at start.
    std::this_thread::sleep_for(7s);
    const long freshKiB = test::residentKiB(fresh.helper->pid());
    const long largeKiB = test::residentKiB(large.helper->pid());
    EXPECT_LE(largeKiB, freshKiB + 1024) << "fresh " << freshKiB << " KiB, after the large inputs " << largeKiB
                                         << " KiB";
    EXPECT_TRUE(fs::exists(watchFile)) << "the huge file was refused, not replaced";
    for (Run* run : {&fresh, &large}) EXPECT_EQ(run->helper->terminate(10), 0) << run->helper->standardError();
}

}  // namespace
}  // namespace orrery
