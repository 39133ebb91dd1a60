// The helper as a unit of the systemd user manager (org.freedesktop.systemd1 on the session bus):
// the list of loaded units, enabling and starting, stopping and disabling, and the unit file.
//
// Each call opens its own connection and is bounded by the call timeout; a bus without the manager
// answers at once with an error. Any error, a reply of another shape included, makes the operation
// fail: no list, or the manager's error as the reason. The unit file is replaced whole or not at all.
#include "platform/linux/login_items_linux.h"

#include "common/utf8.h"

#include <sdbus-c++/sdbus-c++.h>

#include <system_error>

#include "platform/bundle.h"
#include "platform/files.h"
#include "platform/linux/desktop_entry.h"

namespace orrery::platform {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSystemdName = "org.freedesktop.systemd1";
constexpr const char* kSystemdPath = "/org/freedesktop/systemd1";
constexpr const char* kManagerInterface = "org.freedesktop.systemd1.Manager";
constexpr std::string_view kServiceSuffix = ".service";

// name, description, load state, active state, sub state, followed, path, job id, job type, job path
using UnitRow = sdbus::Struct<std::string, std::string, std::string, std::string, std::string, std::string,
                              sdbus::ObjectPath, uint32_t, std::string, sdbus::ObjectPath>;
// type, file name, destination
using UnitFileChange = sdbus::Struct<std::string, std::string, std::string>;

// Whether `identifier` is both a well-known bus name and a unit name prefix: dot-separated
// elements of letters, digits, '_' and '-', none starting with a digit, at least two of them.
bool isServiceIdentifier(std::string_view identifier) {
    if (identifier.empty() || identifier.size() > 200) return false;
    std::size_t elements = 0;
    bool elementStart = true;
    for (char c : identifier) {
        if (c == '.') {
            if (elementStart) return false;
            elementStart = true;
            continue;
        }
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '-';
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !digit) return false;
        if (elementStart && digit) return false;
        if (elementStart) ++elements;
        elementStart = false;
    }
    return !elementStart && elements >= 2;
}

std::unique_ptr<sdbus::IProxy> managerProxy(sdbus::IConnection& connection) {
    return sdbus::createProxy(connection, kSystemdName, kSystemdPath);
}

}  // namespace

std::optional<std::string> quoteSystemdExecutable(std::string_view argument) {
    if (argument.empty() || !utf8::isValid(argument)) return std::nullopt;
    std::string out = "\"";
    for (char c : argument) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || c == '"' || c == '\'' || c == '\\') return std::nullopt;
        if (c == '%') out += '%';
        out += c;
    }
    out += '"';
    return out;
}

std::optional<std::string> systemdUnitText(std::string_view identifier, const fs::path& executable) {
    if (!isServiceIdentifier(identifier) || !executable.is_absolute()) return std::nullopt;
    const auto exec = quoteSystemdExecutable(executable.string());
    if (!exec) return std::nullopt;
    const std::string id(identifier);
    // A helper that fails is started again, but not forever: five failures within a minute leave
    // the unit failed (a second helper, which exits because the name is taken, ends there too).
    return "[Unit]\nDescription=" + id + "\nStartLimitIntervalSec=60\nStartLimitBurst=5\n\n[Service]\nType=dbus\nBusName=" +
           id + "\nExecStart=" + *exec + "\nRestart=on-failure\nRestartSec=2\n\n[Install]\nWantedBy=default.target\n";
}

std::optional<std::string> quoteDBusExec(std::string_view argument) {
    if (argument.empty() || !utf8::isValid(argument)) return std::nullopt;
    std::string out = "\"";
    for (char c : argument) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) return std::nullopt;
        if (c == '"' || c == '\\' || c == '$' || c == '`') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

std::optional<std::string> dbusServiceFileText(std::string_view identifier, const fs::path& executable) {
    if (!isServiceIdentifier(identifier) || !executable.is_absolute()) return std::nullopt;
    const auto exec = quoteDBusExec(executable.string());
    if (!exec) return std::nullopt;
    const std::string id(identifier);
    return "[D-BUS Service]\nName=" + id + "\nExec=" + *exec + "\nSystemdService=" + id + std::string(kServiceSuffix) + "\n";
}

bool countsAsLoadedJob(std::string_view activeState, std::string_view pendingJobType) {
    if (pendingJobType == "stop") return false;
    if (pendingJobType == "start" || pendingJobType == "restart") return true;
    return activeState == "active" || activeState == "activating" || activeState == "reloading";
}

SystemdLoginItems::SystemdLoginItems(std::chrono::milliseconds callTimeout) : callTimeout_(callTimeout) {}

std::optional<std::vector<LoginJob>> SystemdLoginItems::userJobs() const {
    try {
        auto connection = sdbus::createSessionBusConnection();
        std::vector<UnitRow> units;
        managerProxy(*connection)
            ->callMethod("ListUnits")
            .onInterface(kManagerInterface)
            .withTimeout(callTimeout_)
            .storeResultsTo(units);
        std::vector<LoginJob> jobs;
        for (const auto& unit : units) {
            if (!countsAsLoadedJob(unit.get<3>(), unit.get<8>())) continue;
            std::string label = unit.get<0>();
            if (label.ends_with(kServiceSuffix)) label.resize(label.size() - kServiceSuffix.size());
            jobs.push_back(LoginJob{std::move(label)});
        }
        return jobs;
    } catch (const sdbus::Error&) {
        return std::nullopt;
    }
}

Expected<void> SystemdLoginItems::setEnabled(const std::string& identifier, bool enabled) const {
    if (!isServiceIdentifier(identifier)) return unexpected("not a unit name: " + identifier);
    const std::string unit = identifier + std::string(kServiceSuffix);
    try {
        auto connection = sdbus::createSessionBusConnection();
        auto manager = managerProxy(*connection);
        sdbus::ObjectPath job;
        if (enabled) {
            bool carriesInstallInfo = false;
            std::vector<UnitFileChange> changes;
            manager->callMethod("EnableUnitFiles")
                .onInterface(kManagerInterface)
                .withTimeout(callTimeout_)
                .withArguments(std::vector<std::string>{unit}, false, true)
                .storeResultsTo(carriesInstallInfo, changes);
            manager->callMethod("StartUnit")
                .onInterface(kManagerInterface)
                .withTimeout(callTimeout_)
                .withArguments(unit, std::string("replace"))
                .storeResultsTo(job);
        } else {
            std::vector<UnitFileChange> changes;
            manager->callMethod("StopUnit")
                .onInterface(kManagerInterface)
                .withTimeout(callTimeout_)
                .withArguments(unit, std::string("replace"))
                .storeResultsTo(job);
            manager->callMethod("DisableUnitFiles")
                .onInterface(kManagerInterface)
                .withTimeout(callTimeout_)
                .withArguments(std::vector<std::string>{unit}, false)
                .storeResultsTo(changes);
        }
        return {};
    } catch (const sdbus::Error& error) {
        return unexpected("the systemd user manager refused " + unit + ": " + error.what());
    }
}

Expected<void> SystemdLoginItems::registerApplicationBundle(const fs::path& bundle) const {
    const std::string identifier = bundle.stem().string();
    if (bundle.extension() != ".app" || !isServiceIdentifier(identifier))
        return unexpected("not a helper bundle: " + bundle.string());
    const auto executable = Bundle(bundle).executablePath();
    if (!executable) return unexpected("no program in " + bundle.string());
    const auto text = systemdUnitText(identifier, fs::absolute(*executable));
    if (!text) return unexpected("the helper's path cannot be written on an ExecStart line: " + executable->string());
    const XdgConfig xdg = xdgConfigFromEnvironment();
    if (!xdg.configHome) return unexpected("no configuration folder");
    const fs::path folder = *xdg.configHome / "systemd" / "user";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return unexpected("cannot create " + folder.string() + ": " + ec.message());
    auto written = writeFileAtomically(folder / (identifier + std::string(kServiceSuffix)), *text, 0644);
    if (!written) return written;
    try {
        auto connection = sdbus::createSessionBusConnection();
        managerProxy(*connection)->callMethod("Reload").onInterface(kManagerInterface).withTimeout(callTimeout_).storeResultsTo();
    } catch (const sdbus::Error&) {
        // The manager picks the file up at its next reload; the caller judges by the job list.
    }
    return {};
}

}  // namespace orrery::platform
