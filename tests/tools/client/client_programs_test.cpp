// orrery-client as a process against the real helpers on a private session bus (the simulated
// helper on every fixture machine, the Linux helper on this machine, which has no controller and no
// BlueZ) and against a stand-in serving names no machine file has: its OpenMetrics text through
// promtool and through the real node_exporter's textfile collector, `doctor`, and the sensor table's
// reason for no sensors.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "common/settings.h"
#include "platform/linux/system/dbus_listener.h"
#include "platform/linux/system/dbus_reply.h"
#include "tests/support/bus_name.h"
#include "tests/support/child_process.h"
#include "tests/support/helper_stand_in.h"
#include "tests/support/private_bus.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/test_files.h"
#include "tests/support/wait.h"
#include "tools/client/helper_client.h"

namespace orrery {
namespace {

namespace fs = std::filesystem;
using platform::ReplyDictionary;

const fs::path kClient = fs::path(ORRERY_BINARY_DIR) / "bin/orrery-client";
const fs::path kPromtool = "/usr/bin/promtool";
const fs::path kNodeExporter = "/usr/bin/prometheus-node-exporter";

// The set, "sim" or "linux" in these tests, selects one of the built bundle trees; the path inside
// it is the same for both.
fs::path helperProgram(const char* set) {
    return fs::path(ORRERY_BUNDLES_DIR) / set / "OrreryPluginsManager.app/Contents/Library/LoginItems" /
           (std::string(HelperBundleIdentifier) + ".app") / "Contents/MacOS/OrrerySMCHelper";
}

class ClientProgramTest : public ::testing::Test {
protected:
    void TearDown() override { helper.reset(); }

    // The helper of `set`, on the machine file `machine` for the simulated one; returns once it
    // owns its name.
    void startHelper(const char* set, const std::string& machine = {}) {
        // The system bus address names a socket that does not exist, so the helper cannot reach
        // the real system bus of the machine running the tests. The doctor test relies on this for
        // its "no system bus" line.
        std::map<std::string, std::string> env = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                                                  {"HOME", home.path().string()},
                                                  {"XDG_DATA_HOME", ""},
                                                  {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent"}};
        if (!machine.empty()) env["ORRERY_SIM_MACHINE"] = (fs::path(ORRERY_SOURCE_DIR) / "fixtures/machines" / machine).string();
        // The new process is created before the assignment lets go of the old one. A test that
        // starts a second helper must therefore reset the first beforehand, or both would compete
        // for one bus name.
        helper = std::make_unique<test::ChildProcess>(helperProgram(set), std::vector<std::string>{}, env);
        auto connection = sdbus::createSessionBusConnectionWithAddress(bus.address());
        // A failed assertion here returns from startHelper only; the calling test carries on and
        // its later checks fail as well.
        ASSERT_TRUE(test::waitForBusName(*connection, std::string(HelperBundleIdentifier)));
    }

    // Runs the client to its end and returns its exit status and both output streams. The bus
    // address is what leads it to this test's helper.
    test::RunResult client(const std::vector<std::string>& arguments) {
        return test::runToEnd(kClient, arguments, {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
    }

    // Members are destroyed in reverse order, so the helper, declared last, goes before the home
    // folder and the bus that it uses.
    test::PrivateBus bus;
    test::TemporaryFolder home{"orrery-client-e2e"};
    std::unique_ptr<test::ChildProcess> helper;
};

// The newline that ends the text adds no empty line, but empty lines in between are kept:
// "a\n\nb\n" gives three lines.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// promtool's verdict on a file: its exit status and what it said.
test::RunResult promtoolCheck(const fs::path& file) {
    // The shell is there only to connect the file to standard input, where promtool reads the
    // metrics. The two paths arrive as $0 and $1, not as part of the script text, so spaces in
    // them do no harm. Because of exec, the exit status is promtool's own.
    return test::runToEnd("/bin/sh", {"-c", "exec \"$0\" check metrics < \"$1\"", kPromtool.string(), file.string()}, {});
}

TEST_F(ClientProgramTest, OpenMetricsOfEveryFixtureMachineAndOfNoHelperPassPromtool) {
    if (!fs::exists(kPromtool)) GTEST_SKIP() << kPromtool << " is absent (Debian package prometheus)";
    // The file gets a folder of its own because a later check counts the entries there and expects
    // exactly one.
    const fs::path out = home.path() / "metrics" / "orrery.prom";
    fs::create_directories(out.parent_path());

    // No helper on the bus: orrery_up 0, exit status 1, the file still written.
    auto none = client({"--openmetrics", "all", "--output", out.string()});
    EXPECT_EQ(none.exitStatus, 1) << none.standardError;
    // The newline before the name ties the match to the start of a line, so the HELP and TYPE
    // lines, which also contain the name, cannot satisfy it.
    EXPECT_NE(test::readText(out).find("\norrery_up 0\n"), std::string::npos) << test::readText(out);
    auto verdict = promtoolCheck(out);
    EXPECT_EQ(verdict.exitStatus, 0) << verdict.standardOutput << verdict.standardError;

    std::vector<std::string> machines;
    for (const auto& entry : fs::directory_iterator(fs::path(ORRERY_SOURCE_DIR) / "fixtures/machines"))
        if (entry.path().extension() == ".json") machines.push_back(entry.path().filename().string());
    // Directory iteration has no specified order; sorting makes the runs and their printed results
    // comparable.
    std::sort(machines.begin(), machines.end());
    // Without a lower bound, a wrong or empty folder would let the loop below pass without
    // checking a machine.
    ASSERT_GE(machines.size(), 5u);
    for (const std::string& machine : machines) {
        SCOPED_TRACE(machine);
        startHelper("sim", machine);
        if (machine == "Mac14,6.json") {
            // Its Bluetooth map fills a few seconds after start: wait for it, so battery families are checked too.
            client::HelperClient reader(std::chrono::milliseconds(5000), bus.address());
            // The outcome of the wait is not asserted: if the device never appears, the battery
            // checks further down fail and print the whole text. A call that fails counts as "not
            // yet", so the lambda tests which alternative it holds before reading it.
            test::waitUntil([&] {
                auto bt = reader.call(client::Request::Bluetooth);
                return std::holds_alternative<ReplyDictionary>(bt) && std::get<ReplyDictionary>(bt).count("18-3f-70-72-c1-68") > 0;
            }, 20, std::chrono::milliseconds(200));
        }
        auto run = client({"--openmetrics", "all", "--output", out.string()});
        EXPECT_EQ(run.exitStatus, 0) << run.standardError;
        EXPECT_EQ(run.standardOutput, "") << "--output writes the file only";
        const std::string text = test::readText(out);
        EXPECT_NE(text.find("\norrery_up 1\n"), std::string::npos) << text;
        EXPECT_NE(text.find("\norrery_temperature_celsius{sensor=\""), std::string::npos) << text;
        // "# EOF" is the terminator that OpenMetrics requires, so its presence at the very end
        // also shows that the file was written completely.
        EXPECT_TRUE(text.ends_with("\n# EOF\n")) << text;
        if (machine == "Mac14,6.json") {
            // This device is labelled by its address in both places, and the reply's key
            // 18-3f-70-72-c1-68 appears with colons and capitals. Each part of a set has its own
            // sample.
            EXPECT_NE(text.find("orrery_battery_level_percent{device=\"18:3F:70:72:C1:68\",address=\"18:3F:70:72:C1:68\",part=\"left\"} 100\n"),
                      std::string::npos)
                << text;
            EXPECT_NE(text.find("orrery_battery_charging{device=\"Anna’s Apple Watch\",address=\"5C:1D:D9:3A:7B:21\"} 1\n"),
                      std::string::npos)
                << text;
        }
        verdict = promtoolCheck(out);
        EXPECT_EQ(verdict.exitStatus, 0) << verdict.standardOutput << verdict.standardError << text;
        std::size_t samples = 0;
        // Adds one for every line that is not a comment, so HELP, TYPE and the closing EOF line
        // are left out of the count.
        for (const std::string& line : linesOf(text)) samples += !line.starts_with("#");
        std::printf("%s: %zu samples, promtool check metrics: exit %d %s%s\n", machine.c_str(), samples, verdict.exitStatus,
                    verdict.standardOutput.c_str(), verdict.standardError.c_str());
        // Nothing else left beside the file by the atomic write.
        EXPECT_EQ(std::distance(fs::directory_iterator(out.parent_path()), fs::directory_iterator()), 1);
        // Frees the bus name before the next round starts another helper.
        helper.reset();
    }

    // The Linux helper on this machine: it answers, with nothing to measure.
    startHelper("linux");
    auto run = client({"--openmetrics", "model"});
    EXPECT_EQ(run.exitStatus, 0) << run.standardError;
    // The whole output is compared because a family without samples must leave no HELP or TYPE
    // line behind. An empty reply still counts as an answer, so orrery_up is 1.
    EXPECT_EQ(run.standardOutput,
              "# HELP orrery_up Whether the Orrery helper answered (1) or not (0).\n"
              "# TYPE orrery_up gauge\n"
              "orrery_up 1\n"
              "# EOF\n");
}


// A port nobody listens on now, on 127.0.0.1.
int freePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port field is still zero from the initialisation, which asks the kernel to pick a free
    // port; getsockname then reads back which one it chose.
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// The body of GET `path` on 127.0.0.1:`port`; absent when nothing answers.
std::optional<std::string> httpGet(int port, const std::string& path) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A refused connection is the normal result while the exporter is still starting. The empty
    // return lets the caller's wait try again.
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return std::nullopt;
    }
    // With HTTP/1.0 the server closes the connection after its reply and does not send the body in
    // chunks, so reading to the end of the stream yields the plain body.
    const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    if (write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
        close(fd);
        return std::nullopt;
    }
    std::string response;
    char buffer[65536];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) response.append(buffer, static_cast<std::size_t>(n));
    close(fd);
    const auto body = response.find("\r\n\r\n");
    if (!response.starts_with("HTTP/1.") || body == std::string::npos) return std::nullopt;
    // Skips the four characters of the blank line that separates headers from body.
    return response.substr(body + 4);
}

// One sample line of the text format read back: its name, labels unescaped, and number.
struct ParsedSample {
    std::string name;
    std::map<std::string, std::string> labels;
    std::string number;
};
// Walks the line with one index and gives up with an empty result as soon as the form does not
// fit. "orrery_up 1" has its first space at index 9, so the name is the nine characters before it,
// the label loop is skipped, and the number is "1".
std::optional<ParsedSample> parseSample(const std::string& line) {
    ParsedSample sample;
    std::size_t i = line.find_first_of("{ ");
    if (i == std::string::npos) return std::nullopt;
    sample.name = line.substr(0, i);
    if (line[i] == '{') {
        ++i;
        while (i < line.size() && line[i] != '}') {
            const std::size_t equals = line.find('=', i);
            if (equals == std::string::npos || equals + 1 >= line.size() || line[equals + 1] != '"') return std::nullopt;
            const std::string name = line.substr(i, equals - i);
            std::string value;
            // Starts behind the opening quote and stops at the first quote that no backslash
            // precedes as an escape. A comma, brace or escaped quote inside a value therefore does
            // not end it.
            for (i = equals + 2; i < line.size() && line[i] != '"'; ++i) {
                if (line[i] != '\\') {
                    value += line[i];
                    continue;
                }
                if (++i >= line.size()) return std::nullopt;
                // Undoes the three escapes of the format: backslash n becomes a newline, while an
                // escaped backslash or quote stands for itself. Taking the pair as one step keeps
                // an escaped backslash followed by the letter n from turning into a newline.
                value += line[i] == 'n' ? '\n' : line[i];
            }
            if (i >= line.size()) return std::nullopt;
            sample.labels[name] = value;
            ++i;
            if (i < line.size() && line[i] == ',') ++i;
        }
        // Steps over the closing brace. If the line ended without one, the index is now past the
        // end and the next check rejects the line.
        ++i;
    }
    if (i >= line.size() || line[i] != ' ') return std::nullopt;
    // The number stays text, so the test compares exactly what was printed, without any rounding.
    sample.number = line.substr(i + 1);
    return sample;
}

TEST_F(ClientProgramTest, NodeExporterServesTheWrittenFileAndOddNamesRoundTrip) {
    if (!fs::exists(kNodeExporter)) GTEST_SKIP() << kNodeExporter << " is absent (Debian package prometheus-node-exporter)";
    const std::string quoted = "Anna’s \"Pods\" Pro";
    // Ends in a backslash and the letter n, two characters, whereas the next name holds a real
    // newline. Only correct escaping keeps the two apart on the way through the file and the
    // exporter.
    const std::string slashed = "C:\\fans\\left \\n";
    const std::string twoLines = "first line\nsecond line";
    const std::string foreign = "Gerät 温度 🎧";
    // The first dictionary answers the sensor request and the second the Bluetooth one. The first
    // device has three parts and no charging state, the second a single level with one, so both
    // kinds of battery sample occur.
    test::HelperStandIn standIn(bus.address(), test::HelperStandIn::replying(
                    {{"TC0P", {{"title", foreign}, {"type", "temperature"}, {"value", 41.25}}},
                     {"F0Ac", {{"title", slashed}, {"type", "fans"}, {"value", 1800}, {"minvalue", 1200}, {"maxvalue", 6000}}}},
                    {{"18-3f-70-72-c1-68", {{"name", quoted}, {"batteryLevelLeft", 80}, {"batteryLevelRight", 70}, {"batteryLevelCase", 50}}},
                     {"aa-bb-cc-dd-ee-02", {{"name", twoLines}, {"batteryLevel", 64}, {"isCharging", false}}}}));
    auto connection = sdbus::createSessionBusConnectionWithAddress(bus.address());
    ASSERT_TRUE(test::waitForBusName(*connection, std::string(HelperBundleIdentifier)));

    const fs::path folder = home.path() / "textfile";
    fs::create_directories(folder);
    auto run = client({"--openmetrics", "all", "--output", (folder / "orrery.prom").string()});
    ASSERT_EQ(run.exitStatus, 0) << run.standardError;

    const int port = freePort();
    // The default collectors are switched off so that the textfile collector is the one under
    // test. The file was written before the exporter starts, so the first successful scrape can
    // already contain it.
    test::ChildProcess exporter(kNodeExporter,
                                {"--collector.disable-defaults", "--collector.textfile",
                                 "--collector.textfile.directory=" + folder.string(),
                                 "--web.listen-address=127.0.0.1:" + std::to_string(port)},
                                {});
    std::optional<std::string> metrics;
    // The lambda stores each attempt in metrics, so the body that ends the wait is the one
    // examined below.
    ASSERT_TRUE(test::waitUntil([&] { return (metrics = httpGet(port, "/metrics")).has_value(); }, 20,
                                std::chrono::milliseconds(100)))
        << exporter.standardError();

    std::vector<ParsedSample> ours;
    std::optional<std::string> scrapeError;
    for (const std::string& line : linesOf(*metrics)) {
        if (line.starts_with("#")) continue;
        auto sample = parseSample(line);
        if (!sample) continue;
        if (sample->name == "node_textfile_scrape_error") scrapeError = sample->number;
        if (sample->name.starts_with("orrery_")) ours.push_back(std::move(*sample));
    }
    // An absent sample fails here too, since an empty optional never equals "0".
    EXPECT_EQ(scrapeError, "0") << "node_exporter read the file without error";
    // Labels must match as a complete set, so an extra or missing label is reported as "(none)",
    // just like a wrong value.
    const auto find = [&](const std::string& name, const std::map<std::string, std::string>& labels) -> std::string {
        for (const auto& s : ours)
            if (s.name == name && s.labels == labels) return s.number;
        return "(none)";
    };
    EXPECT_EQ(find("orrery_up", {}), "1");
    EXPECT_EQ(find("orrery_temperature_celsius", {{"sensor", foreign}, {"key", "TC0P"}}), "41.25");
    EXPECT_EQ(find("orrery_fan_speed_rpm", {{"fan", slashed}, {"key", "F0Ac"}}), "1800");
    EXPECT_EQ(find("orrery_fan_min_speed_rpm", {{"fan", slashed}, {"key", "F0Ac"}}), "1200");
    EXPECT_EQ(find("orrery_fan_max_speed_rpm", {{"fan", slashed}, {"key", "F0Ac"}}), "6000");
    EXPECT_EQ(find("orrery_battery_level_percent", {{"device", quoted}, {"address", "18:3F:70:72:C1:68"}, {"part", "left"}}), "80");
    EXPECT_EQ(find("orrery_battery_level_percent", {{"device", quoted}, {"address", "18:3F:70:72:C1:68"}, {"part", "case"}}), "50");
    EXPECT_EQ(find("orrery_battery_level_percent", {{"device", twoLines}, {"address", "AA:BB:CC:DD:EE:02"}, {"part", "main"}}), "64");
    EXPECT_EQ(find("orrery_battery_charging", {{"device", twoLines}, {"address", "AA:BB:CC:DD:EE:02"}}), "0");
    // One for orrery_up, one temperature, three for the fan, four battery levels (left, right and
    // case of one device, main of the other) and one charging state make 10. The count catches
    // samples that the lookups above do not ask for.
    EXPECT_EQ(ours.size(), 10u) << *metrics;
    EXPECT_NE(metrics->find("# HELP orrery_temperature_celsius Temperature of a sensor read by the Orrery helper.\n"), std::string::npos);
    EXPECT_NE(metrics->find("# TYPE orrery_temperature_celsius gauge\n"), std::string::npos);
    std::printf("node_exporter /metrics, the helper's part:\n");
    for (const std::string& line : linesOf(*metrics))
        if (line.find("orrery_") != std::string::npos) std::printf("%s\n", line.c_str());
}

TEST_F(ClientProgramTest, DoctorAndTheReasonForNoSensors) {
    // No helper: doctor fails as the data requests do.
    auto absent = client({"doctor"});
    EXPECT_EQ(absent.exitStatus, 1);
    EXPECT_NE(absent.standardError.find("is not running on the session bus"), std::string::npos) << absent.standardError;

    startHelper("sim", "Mac14,6.json");
    auto simulated = client({"doctor"});
    EXPECT_EQ(simulated.exitStatus, 0) << simulated.standardError;
    EXPECT_NE(simulated.standardOutput.find("\nsmc:      found: simulated controller of the machine file Mac14,6.json, 2409 keys\n"),
              std::string::npos)
        << simulated.standardOutput;
    EXPECT_TRUE(simulated.standardOutput.starts_with("aap:")) << simulated.standardOutput;
    EXPECT_NE(simulated.standardOutput.find("\nhid:      not found ("), std::string::npos) << simulated.standardOutput;
    // Five newlines mean five sources with one line each.
    EXPECT_EQ(std::count(simulated.standardOutput.begin(), simulated.standardOutput.end(), '\n'), 5);
    std::printf("orrery-client doctor, simulated Mac14,6:\n%s\n", simulated.standardOutput.c_str());
    // The sensor table is unchanged where there are sensors.
    auto table = client({"--table", "model"});
    EXPECT_EQ(table.exitStatus, 0);
    EXPECT_TRUE(table.standardOutput.starts_with("Fans\n")) << table.standardOutput;
    EXPECT_EQ(table.standardOutput.find("No sensors"), std::string::npos);
    // The Linux helper started next claims the same bus name, so the simulated one has to go
    // first.
    helper.reset();

    startHelper("linux");
    auto here = client({"doctor"});
    EXPECT_EQ(here.exitStatus, 0) << here.standardError;
    // The match begins at the bracket that closes the detail, which leaves the wording of the
    // detail itself open and fixes only the advice after it.
    EXPECT_NE(here.standardOutput.find(
                  "): no applesmc or macsmc_hwmon driver: this is not an Apple machine, or the driver is not loaded\n"),
              std::string::npos)
        << here.standardOutput;
    EXPECT_NE(here.standardOutput.find("\nbluez:    not found (no system bus)"), std::string::npos) << here.standardOutput;
    std::printf("orrery-client doctor, Linux helper on this machine:\n%s\n", here.standardOutput.c_str());
    auto empty = client({"--table", "model"});
    EXPECT_EQ(empty.exitStatus, 0) << empty.standardError;
    // Only the beginning is compared, because the reason for another missing source may follow
    // after a semicolon.
    EXPECT_TRUE(empty.standardOutput.starts_with(
        "No sensors: no applesmc or macsmc_hwmon driver: this is not an Apple machine, or the driver is not loaded"))
        << empty.standardOutput;
    std::printf("orrery-client --table model, Linux helper on this machine:\n%s\n", empty.standardOutput.c_str());
    // JSON stays the bare reply.
    EXPECT_EQ(client({"model"}).standardOutput, "{}\n");
}

}  // namespace
}  // namespace orrery
