// The profiler's whole run against python3-dbusmock's bluez5 template on a private bus named as the
// system bus, with fake headphones behind the AAP channel and a fake power-supply folder; and the
// simulated helper serving the report such a run prints.
//
// The runs use the real bounds (about 4 s for a silent headphone) unless said otherwise; each
// run's duration is recorded as a test property (profilerRunMilliseconds), not checked.
#include <gtest/gtest.h>


#include <chrono>
#include <fstream>
#include <mutex>
#include <set>

#include <nlohmann/json.hpp>
#include <sdbus-c++/sdbus-c++.h>

#include "common/settings.h"
#include "helper/bluetooth/profiler_report.h"
#include "platform/linux/system/dbus_listener.h"
#include "platform/linux/system/dbus_reply.h"
#include "tests/support/bus_name.h"
#include "tests/support/child_process.h"
#include "tests/support/helper_output.h"
#include "tests/support/private_bus.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/wait.h"
#include "tests/tools/bluez_profiler/aap_frames.h"
#include "tests/tools/bluez_profiler/fake_headphone.h"
#include "tools/bluez_profiler/bluez_profiler.h"

namespace orrery::bluez {
namespace {

namespace fs = std::filesystem;
using test::FakeHeadphone;
using test::HeadphoneScript;

// Upper case with colons, as the mock is given them. The parsed report keys the same devices in
// lower case with dashes: 04:0C:CE:3C:D2:B8 becomes 04-0c-ce-3c-d2-b8.
constexpr const char* kAirPods = "18:3F:70:72:C1:68";
constexpr const char* kBeats = "F4:2B:7D:10:20:30";
constexpr const char* kMouse = "04:0C:CE:3C:D2:B8";
// Devices listed with this service are the ones the tests expect to be asked for their levels. A
// modalias with v004C is not enough: the mouse and keyboard of the kernel battery test have one
// and must not be asked.
constexpr const char* kAapService = "74ec2172-0bad-4d01-8f77-997b2be0722a";

// Fake headphones by address; an address without one cannot be connected. Records what was asked.
class Headphones {
public:
    // The channel is taken out at once and kept beside its fake, so the factory needs only one
    // lookup. The fake stays here for as long as the run talks to it.
    void add(const std::string& address, HeadphoneScript script) {
        fakes_[address] = std::make_unique<FakeHeadphone>(std::move(script));
        channels_[address] = fakes_[address]->takeChannel();
    }
    AapChannelFactory factory() {
        // The lambda keeps a pointer to this object, which must therefore outlive the run. The
        // lock allows calls from several session threads.
        return [this](const std::string& address, Deadline) -> std::unique_ptr<AapChannel> {
            std::lock_guard lock(mutex_);
            // Noted before the lookup, so that a device without a fake, such as the mouse, still
            // shows up when the profiler wrongly asks it.
            asked_.insert(address);
            auto it = channels_.find(address);
            // A second request for the same address finds the entry emptied and gets null, which
            // counts as a failed connection.
            return it == channels_.end() ? nullptr : std::move(it->second);
        };
    }
    std::set<std::string> asked() {
        std::lock_guard lock(mutex_);
        return asked_;
    }

private:
    std::map<std::string, std::unique_ptr<FakeHeadphone>> fakes_;
    // Declared after the fakes and so destroyed before them: channels nobody took are closed
    // before the headphone threads are joined.
    std::map<std::string, std::unique_ptr<AapChannel>> channels_;
    std::mutex mutex_;
    std::set<std::string> asked_;
};

// Gives each test a private bus with a mocked BlueZ, an empty power-supply folder and no
// headphones. A test lists devices, adds fakes or supplies, and then runs the profiler, which sees
// what was there at that moment.
class ProfilerOnBluez : public testing::Test {
protected:
    void SetUp() override {
        // Has to come before the connection is opened: the profiler is passed no bus address, so
        // this variable is what leads it, like the connection below, to the private bus.
        setenv("DBUS_SYSTEM_BUS_ADDRESS", systemBus.address().c_str(), 1);
        bus = sdbus::createSystemBusConnection();
        mock = std::make_unique<orrery::test::ChildProcess>(
            "/usr/bin/python3", std::vector<std::string>{"-m", "dbusmock", "--system", "--template", "bluez5"},
            std::map<std::string, std::string>{});
        // The mock starts as a separate process, and calls to it would fail until it owns the
        // name. On failure its error output goes into the message.
        ASSERT_TRUE(orrery::test::waitForBusName(*bus, "org.bluez")) << mock->standardError();
        bluez = sdbus::createProxy(*bus, "org.bluez", "/");
        // Devices are added under this adapter, so it has to exist before list() is called.
        bluez->callMethod("AddAdapter").onInterface("org.bluez.Mock").withArguments("hci0", "orrery-test");
    }
    void TearDown() override {
        // The proxy goes before the connection it was made on. The private bus itself is a member
        // and outlives this function, so the mock is stopped while its bus still runs.
        bluez.reset();
        mock.reset();
        bus.reset();
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }

    // One device as BlueZ should list it. The defaults describe a connected device that offers no
    // services and reports no level.
    struct Listed {
        std::string address, alias;
        bool connected = true;
        std::string modalias = "";
        std::vector<std::string> uuids = {};
        std::optional<std::uint8_t> battery1 = {};
    };
    void list(const Listed& d) {
        std::string path;
        // The mock picks the object path and returns it; the property calls below need it to reach
        // the device's own object.
        bluez->callMethod("AddDevice").onInterface("org.bluez.Mock").withArguments("hci0", d.address, d.alias).storeResultsTo(path);
        auto device = sdbus::createProxy(*bus, "org.bluez", path);
        device->callMethod("UpdateProperties")
            .onInterface("org.freedesktop.DBus.Mock")
            .withArguments(std::string("org.bluez.Device1"),
                           std::map<std::string, sdbus::Variant>{{"Modalias", sdbus::Variant(d.modalias)}, {"UUIDs", sdbus::Variant(d.uuids)}});
        // Without a level the Battery1 interface is left out altogether, which differs from a
        // level of 0.
        if (d.battery1)
            device->callMethod("AddProperties")
                .onInterface("org.freedesktop.DBus.Mock")
                .withArguments(std::string("org.bluez.Battery1"), std::map<std::string, sdbus::Variant>{{"Percentage", sdbus::Variant(*d.battery1)}});
        // Connected last, when the services and the level are already in place.
        if (d.connected) bluez->callMethod("ConnectDevice").onInterface("org.bluez.Mock").withArguments("hci0", d.address);
    }

    // AirPods Pro 2 that answer, Beats known only by the AAP service that stay silent, a mouse.
    void headphonesBesideAMouse(const std::vector<std::string>& airPodsFrames) {
        // The levels 55, 40 and 80 differ from each other and from those in the battery frames, so
        // a number in the report tells where it came from.
        list({kAirPods, "Anna’s AirPods Pro", true, "bluetooth:v004Cp2014d0100",
              {"0000110b-0000-1000-8000-00805f9b34fb", kAapService}, 55});
        list({kBeats, "Beats", true, "bluetooth:v000Fp1200d1436", {kAapService}, 40});
        list({kMouse, "Mouse", true, "", {}, 80});
        headphones.add(kAirPods, {.frames = airPodsFrames});
        // An empty script: this fake accepts the connection and never answers, so the session has
        // to run into its time limit.
        headphones.add(kBeats, {});
    }

    // The folder's name carries the device address, as in hid-04:0c:ce:3c:d2:b8-battery. Each
    // stream is a temporary that closes at the end of its statement, so the files are complete
    // before a run reads them.
    void powerSupply(const std::string& name, const std::string& capacity, const std::string& model) {
        fs::create_directories(powerSupplies / name);
        std::ofstream(powerSupplies / name / "capacity") << capacity << "\n";
        std::ofstream(powerSupplies / name / "status") << "Discharging\n";
        std::ofstream(powerSupplies / name / "model_name") << model << "\n";
        std::ofstream(powerSupplies / name / "scope") << "Device\n";
    }

    // Called without timings it uses the profiler's own bounds. The fakes' channels are used up by
    // a run, so a second run in the same test would find the headphones unreachable.
    std::string run(const AapTimings& timings = {}) {
        const auto start = std::chrono::steady_clock::now();
        std::string report = profileBluetooth({headphones.factory(), powerSupplies, timings});
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        RecordProperty("profilerRunMilliseconds", std::to_string(took.count()));
        return report;
    }

    // Declared first and so destroyed last, after whatever is connected to this bus.
    orrery::test::PrivateBus systemBus;
    std::unique_ptr<sdbus::IConnection> bus;
    std::unique_ptr<orrery::test::ChildProcess> mock;
    std::unique_ptr<sdbus::IProxy> bluez;
    orrery::test::TemporaryFolder scratch{"orrery-bus-power-supply"};
    // Initialised from the temporary folder, so it has to stay below it.
    const fs::path powerSupplies = scratch.path();
    Headphones headphones;
};

// What the helper reads from the kAirPodsProCharging frame. There is no plain batteryLevel: once
// earpiece levels are known, the 55 from Battery1 is left out.
const EntryMap kAirPodsLevels = {{"batteryLevelLeft", 100}, {"batteryLevelRight", 100}, {"batteryLevelCase", 12}};

TEST_F(ProfilerOnBluez, HeadphonesGiveLeftRightAndCaseTheSilentOnesKeepBattery1) {
    headphonesBesideAMouse({test::kConnectResponse, test::kEarStateInCase, test::kAirPodsProCharging});
    // Has the service and a level but is not connected, so it must be neither asked nor given an
    // entry in the parsed levels.
    list({"28:2D:7F:00:00:01", "Old AirPods", false, "bluetooth:v004Cp2002d0100", {kAapService}, 30});

    const std::string report = run();
    EXPECT_EQ(headphones.asked(), (std::set<std::string>{kAirPods, kBeats})) << "connected AAP devices only";
    // The silent headphones end with their Battery1 level of 40: a session without an answer must
    // not cost a device the level it already had.
    EXPECT_EQ(helper::ProfilerReport::parse(report),
              (DeviceMap{{"18-3f-70-72-c1-68", kAirPodsLevels},
                         {"f4-2b-7d-10-20-30", {{"batteryLevel", 40}}},
                         {"04-0c-ce-3c-d2-b8", {{"batteryLevel", 80}}}}));
    // Index 1, because the mouse's path with 04 sorts before 18, and F4 comes last.
    const auto airPods = nlohmann::ordered_json::parse(report).at("SPBluetoothDataType").at(0).at("device_connected").at(1);  // path order
    // Ordered JSON compares the order of keys as well, so this fixes the order in which the fields
    // are written.
    EXPECT_EQ(airPods, nlohmann::ordered_json::parse(R"({"Anna’s AirPods Pro": {"device_address": "18:3F:70:72:C1:68",
        "device_batteryLevelCase": "12%", "device_batteryLevelLeft": "100%", "device_batteryLevelRight": "100%"}})"));
}

TEST_F(ProfilerOnBluez, KernelHidBatteriesOfConnectedListedDevicesOnly) {
    // No level from BlueZ, so the 54 below can only come from the power-supply folder. The
    // keyboard has both, 20 from BlueZ and 77 from the kernel, and the kernel's must win.
    list({kMouse, "Magic Mouse", true, "bluetooth:v004Cp0269d0110", {}, std::nullopt});
    list({"A8:91:3D:5E:6F:70", "Magic Keyboard", true, "bluetooth:v004Cp029Cd0100", {}, 20});
    list({"70:CD:60:11:22:33", "Magic Trackpad", false, "bluetooth:v004Cp0265d0100", {}, std::nullopt});
    // Lower case here and upper case in BlueZ's list: the two have to be matched regardless of
    // case.
    powerSupply("hid-04:0c:ce:3c:d2:b8-battery", "54", "Magic Mouse");
    powerSupply("hid-a8:91:3d:5e:6f:70-battery-3", "77", "Magic Keyboard");
    powerSupply("hid-70:cd:60:11:22:33-battery", "12", "Magic Trackpad");  // not connected
    powerSupply("hid-e0:ac:cb:00:00:01-battery", "30", "Magic Mouse");     // BlueZ does not list it
    powerSupply("BAT0", "88", "Laptop");

    const std::string report = run();
    EXPECT_TRUE(headphones.asked().empty());
    EXPECT_EQ(helper::ProfilerReport::parse(report),
              (DeviceMap{{"04-0c-ce-3c-d2-b8", {{"batteryLevel", 54}}}, {"a8-91-3d-5e-6f-70", {{"batteryLevel", 77}}}}));
    const auto controller = nlohmann::ordered_json::parse(report).at("SPBluetoothDataType").at(0);
    EXPECT_EQ(controller.at("device_connected").size(), 2u);
    // The record holds the address alone: the 12 in the folder is not reported for a device that
    // is not connected.
    EXPECT_EQ(controller.at("device_not_connected"),
              nlohmann::ordered_json::parse(R"([{"Magic Trackpad": {"device_address": "70:CD:60:11:22:33"}}])"));
}

// BlueZ passes on what its devices say. A name D-Bus allows but sd-bus refuses (a noncharacter, which
// libdbus lets through) makes the whole listing unreadable: the devices are then read one by one,
// and that name alone is lost. Levels above 100 are no levels; an address that is not one keys
// nothing.
TEST_F(ProfilerOnBluez, OneDevicesOddValuesCostThatValueAndNeverTheList) {
    list({kMouse, "Mouse", true, "", {}, 80});
    list({"AA:BB:CC:DD:EE:11", "Full", true, "", {}, 101});
    list({"AA:BB:CC:DD:EE:12", "Byte", true, "", {}, 255});
    list({"AA:BB:CC:DD:EE:13", "Lost", true, "", {}, 50});
    // The path was formed from the original address and does not change when the Address property
    // is overwritten, so the object can still be found by it.
    auto lost = sdbus::createProxy(*bus, "org.bluez", "/org/bluez/hci0/dev_AA_BB_CC_DD_EE_13");
    lost->callMethod("UpdateProperties")
        .onInterface("org.freedesktop.DBus.Mock")
        .withArguments(std::string("org.bluez.Device1"), std::map<std::string, sdbus::Variant>{{"Address", sdbus::Variant(std::string("../../x"))}});
    // sd-bus cannot send these names; the phone's owner's libdbus can.
    for (const auto& [address, name] : std::vector<std::pair<std::string, std::string>>{
             {"AA:BB:CC:DD:EE:21", "Bob\\ufffe phone"}, {"AA:BB:CC:DD:EE:22", "\\uffff"},
             {"AA:BB:CC:DD:EE:23", "\\ufdd0 pen"}}) {
        const std::string script =
            "import dbus\n"
            "bus = dbus.SystemBus()\n"
            "mock = dbus.Interface(bus.get_object('org.bluez', '/'), 'org.bluez.Mock')\n"
            "path = mock.AddDevice('hci0', '" + address + "', '" + name + "')\n"
            "dbus.Interface(bus.get_object('org.bluez', path), 'org.freedesktop.DBus.Mock').AddProperties("
            "'org.bluez.Battery1', {'Percentage': dbus.Byte(60)})\n"
            "mock.ConnectDevice('hci0', '" + address + "')\n";
        // Run to its end for each device, so the listing is complete before the profiler starts.
        // The devices belong to the mock and stay after this process has gone.
        orrery::test::ChildProcess python("/usr/bin/python3", {"-c", script}, {});
        ASSERT_EQ(python.waitForExit(20), 0) << python.standardError();
    }

    const std::string report = run();
    // The three devices with unreadable names keep their level of 60, since the key comes from the
    // address. The devices with 101 and 255 have no entry, and neither has the one whose address
    // was replaced.
    EXPECT_EQ(helper::ProfilerReport::parse(report),
              (DeviceMap{{"04-0c-ce-3c-d2-b8", {{"batteryLevel", 80}}},
                         {"aa-bb-cc-dd-ee-21", {{"batteryLevel", 60}}},
                         {"aa-bb-cc-dd-ee-22", {{"batteryLevel", 60}}},
                         {"aa-bb-cc-dd-ee-23", {{"batteryLevel", 60}}}}));
    // Searches the raw text, because the parser would drop such a record and hide that the value
    // had been printed.
    EXPECT_EQ(report.find("../../x"), std::string::npos);
}

// The real L2CAP channel: here the kernel has no Bluetooth (elsewhere nobody answers at these
// addresses), and the headphones keep BlueZ's level.
TEST_F(ProfilerOnBluez, WithoutBluetoothTheHeadphonesKeepBattery1) {
    headphonesBesideAMouse({});
    // Called directly, since run() would pass the fakes' factory. The fakes added above are never
    // connected here.
    const std::string report = profileBluetooth({openL2capChannel, powerSupplies, {}});
    EXPECT_EQ(helper::ProfilerReport::parse(report),
              (DeviceMap{{"18-3f-70-72-c1-68", {{"batteryLevel", 55}}},
                         {"f4-2b-7d-10-20-30", {{"batteryLevel", 40}}},
                         {"04-0c-ce-3c-d2-b8", {{"batteryLevel", 80}}}}));
}

// The report of such a run, as the simulated machine's profiler prints it, reaches the helper's
// Bluetooth reply.
TEST_F(ProfilerOnBluez, HelperRepliesWithTheHeadphonesLevels) {
    headphonesBesideAMouse({test::kAirPodsProCharging});
    // Shortened bounds: the second headphone is silent and would otherwise hold the run for the
    // full time.
    const std::string report = run({std::chrono::milliseconds(150), std::chrono::milliseconds(600)});

    // Created after the run, so neither this folder nor the machine file lies among the power
    // supplies while the profiler reads them. Both go away with the temporary folder.
    const fs::path home = powerSupplies / "home";
    fs::create_directories(home);
    const fs::path machineFile = powerSupplies / "machine.json";
    // The report is embedded as a JSON object, not as a string holding JSON. The temporary stream
    // closes here, before the helper starts and reads the file.
    std::ofstream(machineFile) << nlohmann::ordered_json{{"bluetoothReport", nlohmann::ordered_json::parse(report)}}.dump(1);

    orrery::test::PrivateBus sessionBus;
    const fs::path helperProgram = fs::path(ORRERY_BUNDLES_DIR) / "sim/OrreryPluginsManager.app/Contents/Library/LoginItems" /
                                   (std::string(HelperBundleIdentifier) + ".app") / "Contents/MacOS/OrrerySMCHelper";
    // The helper gets its own session bus, and a system bus address that leads nowhere, so it
    // cannot ask the mocked BlueZ: the levels it returns have to come from the machine file.
    orrery::test::ChildProcess helper(helperProgram, {},
                                      {{"DBUS_SESSION_BUS_ADDRESS", sessionBus.address()},
                                       {"HOME", home.string()},
                                       {"XDG_DATA_HOME", ""},
                                       {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent"},
                                       {"ORRERY_SIM_MACHINE", machineFile.string()}});
    auto connection = sdbus::createSessionBusConnectionWithAddress(sessionBus.address());
    auto proxy = sdbus::createProxy(*connection, std::string(HelperBundleIdentifier), platform::kServiceObjectPath);
    std::optional<platform::ReplyDictionary> reply;
    // The helper needs time to claim its name and to gather the Bluetooth data, so both a failed
    // call and a reply without the headphones mean another try, for up to 20 s.
    EXPECT_TRUE(orrery::test::waitUntil([&] {
        try {
            auto call = proxy->createMethodCall(platform::kServiceInterface, "getBTDataWithReply");
            // The timeout is in microseconds: 5 s for one call.
            auto message = proxy->callMethod(call, 5'000'000);
            reply = platform::readReplyDictionary(message);
        } catch (const sdbus::Error&) {
            reply.reset();  // not on the bus yet
        }
        return reply && reply->contains("18-3f-70-72-c1-68");
    }, 20, std::chrono::milliseconds(20)));
    // The wait above only records a failure and goes on, so this stops the test before an empty
    // reply is dereferenced.
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(*reply, (platform::ReplyDictionary{{"18-3f-70-72-c1-68", kAirPodsLevels},
                                                 {"f4-2b-7d-10-20-30", {{"batteryLevel", 40}}},
                                                 {"04-0c-ce-3c-d2-b8", {{"batteryLevel", 80}}}}));
    // Stopped before its error output is read, so that messages written while shutting down are
    // checked too.
    EXPECT_EQ(helper.terminate(10), 0);
    EXPECT_EQ(orrery::test::otherThanSourceLines(helper.standardError()), "");
}

}  // namespace
}  // namespace orrery::bluez
