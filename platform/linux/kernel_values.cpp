// Kernel values of a Linux machine from sysfs, the device tree and /proc/cpuinfo. Nothing here
// fails loudly: a missing or malformed file makes its value absent.
#include <algorithm>
#include <array>

#include "platform/linux/kernel_values_linux.h"
#include "platform/linux/sysfs.h"

namespace orrery::platform {

namespace {

// Both paths are relative on purpose: joining an absolute path to `root_` would discard `root_`,
// and a test tree would be bypassed for the real machine.
constexpr std::string_view kDeviceTree = "sys/firmware/devicetree/base";
constexpr std::string_view kCpus = "sys/devices/system/cpu";

// Core types as the Apple-silicon device trees name them, by generation (M1, M2, M3).
constexpr std::array<std::string_view, 3> kEfficiencyCores = {"apple,icestorm", "apple,blizzard", "apple,sawtooth"};
// A core type in neither array has no kind, and a single such CPU makes countCores rank all CPUs
// by capacity instead.
constexpr std::array<std::string_view, 3> kPerformanceCores = {"apple,firestorm", "apple,avalanche", "apple,everest"};

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Returns a view into the caller's buffer, so the result lives only as long as that text; an
// all-blank input gives an empty view.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

// Splits text into lines; absent when the last line has no newline (the text was cut off).
std::optional<std::vector<std::string_view>> completeLines(std::string_view text) {
    std::vector<std::string_view> lines;
    // Empty text skips the loop and gives an empty list, not an absent one, so callers that need a
    // line must test for that themselves.
    while (!text.empty()) {
        const auto end = text.find('\n');
        if (end == std::string_view::npos) return std::nullopt;
        lines.push_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Keeps empty fields, which lets callers refuse them: "a\t\tb" gives "a", "" and "b", and an empty
// line gives one empty field. The views point into `line`'s text.
std::vector<std::string_view> fields(std::string_view line, char separator) {
    std::vector<std::string_view> out;
    for (;;) {
        const auto end = line.find(separator);
        // When no separator is left, `end` is npos and substr takes the whole rest, so the last
        // field is stored before the loop returns.
        out.push_back(line.substr(0, end));
        if (end == std::string_view::npos) return out;
        line.remove_prefix(end + 1);
    }
}

bool isAppleSilicon(const std::vector<std::string>& rootCompatible) {
    return std::any_of(rootCompatible.begin(), rootCompatible.end(),
                       [](const std::string& c) { return c.starts_with("apple,"); });
}

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

std::optional<BoardTable> parseBoardTable(std::string_view tsv) {
    const auto lines = completeLines(tsv);
    // The order of the tests matters: the first line may be read only once the list is known to
    // exist and to hold something.
    if (!lines || lines->empty() || (*lines)[0] != "compatible\tmodel_identifier\tsoc\tdt_model_string")
        return std::nullopt;
    BoardTable table;
    for (std::size_t i = 1; i < lines->size(); ++i) {
        const auto row = fields((*lines)[i], '\t');
        // A blank line splits into one field, so it is refused here too.
        if (row.size() != 4) return std::nullopt;
        for (std::string_view f : row)
            if (f.empty()) return std::nullopt;
        // emplace leaves an existing key alone and reports false, so a repeated board code refuses
        // the whole table instead of silently keeping one of the two. Only the first two columns
        // are stored; the others are checked for form alone.
        if (!table.emplace(std::string(row[0]), std::string(row[1])).second) return std::nullopt;
    }
    return table;
}

std::optional<std::vector<std::string>> parseDeviceTreeStrings(std::string_view property) {
    if (property.empty() || property.back() != '\0') return std::nullopt;
    // The final zero byte ends the last string and does not separate it from another. Left in
    // place, it would add an empty field and every valid list would be refused: "a\0b\0" becomes
    // "a\0b", then "a" and "b". A lone zero byte becomes one empty field, which is refused below.
    property.remove_suffix(1);
    std::vector<std::string> out;
    for (std::string_view s : fields(property, '\0')) {
        if (s.empty()) return std::nullopt;
        out.emplace_back(s);
    }
    return out;
}

std::optional<std::string> parseDMIString(std::string_view attribute) {
    const auto line = sysfs::parseLine(attribute);
    if (!line) return std::nullopt;
    // Firmware pads some DMI strings with blanks.
    const std::string_view text = trimmed(*line);
    if (text.empty()) return std::nullopt;
    return std::string(text);
}

std::optional<std::string> parseCpuinfoModelName(std::string_view cpuinfo) {
    while (!cpuinfo.empty()) {
        const auto end = cpuinfo.find('\n');
        // A last line without its newline may have been cut off: it is not used.
        if (end == std::string_view::npos) return std::nullopt;
        const std::string_view line = cpuinfo.substr(0, end);
        cpuinfo.remove_prefix(end + 1);
        const auto colon = line.find(':');
        // The split is at the first colon, so further colons stay in the value. Trimming the key
        // drops the tab that pads it before the colon.
        if (colon == std::string_view::npos || trimmed(line.substr(0, colon)) != "model name") continue;
        const std::string_view value = trimmed(line.substr(colon + 1));
        // An empty first value ends the search; the lines of later CPUs are not tried.
        if (value.empty()) return std::nullopt;
        return std::string(value);
    }
    return std::nullopt;
}

// The list is searched in its own order and the first known name decides; strings found in neither
// array are passed over.
std::optional<CoreKind> coreKindOfCompatible(const std::vector<std::string>& compatible) {
    for (const std::string& c : compatible) {
        if (contains(kEfficiencyCores, c)) return CoreKind::Efficiency;
        if (contains(kPerformanceCores, c)) return CoreKind::Performance;
    }
    return std::nullopt;
}

CoreCounts countCores(const std::vector<CpuFacts>& cpus) {
    // Turns a count of zero into an absent level, so a machine with one kind of core reports one
    // level and not a second one of size 0.
    auto level = [](std::int64_t n) { return n > 0 ? std::optional<std::int64_t>(n) : std::nullopt; };
    if (cpus.empty()) return {};
    if (std::all_of(cpus.begin(), cpus.end(), [](const CpuFacts& c) { return c.kind.has_value(); })) {
        const auto performance = std::count_if(cpus.begin(), cpus.end(),
                                               [](const CpuFacts& c) { return *c.kind == CoreKind::Performance; });
        return {level(performance), level(static_cast<std::int64_t>(cpus.size()) - performance)};
    }
    if (std::all_of(cpus.begin(), cpus.end(), [](const CpuFacts& c) { return c.capacity.has_value(); })) {
        // From the first CPU's capacity, not from 0: every capacity the parser accepts is ranked.
        std::int64_t highest = *cpus.front().capacity;
        for (const CpuFacts& c : cpus) highest = std::max(highest, *c.capacity);
        // Everything below the highest capacity counts as efficiency: 1024, 1024, 500, 500 gives 2
        // and 2, while 1024, 800, 400 gives 1 and 2. When all capacities are equal, all CPUs are
        // performance cores and the efficiency level is absent.
        const auto performance =
            std::count_if(cpus.begin(), cpus.end(), [highest](const CpuFacts& c) { return *c.capacity == highest; });
        return {level(performance), level(static_cast<std::int64_t>(cpus.size()) - performance)};
    }
    return {};
}

// The board table is held by reference, not copied, so it must outlive this object; the default is
// a function-local static and does.
LinuxKernelValues::LinuxKernelValues(std::filesystem::path root, const BoardTable& boards,
                                     std::shared_ptr<sysfs::SysfsAccess> files)
    : root_(std::move(root)), boards_(boards), files_(std::move(files)) {}

std::optional<std::string> LinuxKernelValues::readFile(const std::filesystem::path& relative,
                                                       std::size_t maxBytes) const {
    return files_->read(root_ / relative, maxBytes);
}

std::optional<std::vector<std::string>> LinuxKernelValues::rootCompatible() const {
    const auto property = readFile(std::filesystem::path(kDeviceTree) / "compatible");
    if (!property) return std::nullopt;
    return parseDeviceTreeStrings(*property);
}

std::optional<std::string> LinuxKernelValues::model() const {
    // Once the root names an Apple board the answer comes from this branch alone: an unknown board
    // ends as absent and never falls through to DMI.
    if (const auto compatible = rootCompatible(); compatible && isAppleSilicon(*compatible)) {
        const auto product = readFile(std::filesystem::path(kDeviceTree) / "smbios/smbios/system/product");
        if (product) {
            // A product file that does not parse is treated like a missing one, and the board
            // table is tried next.
            if (auto parsed = sysfs::parseDeviceTreeString(*product)) return parsed;
        }
        for (const std::string& board : *compatible) {
            if (auto it = boards_.find(board); it != boards_.end()) return it->second;
        }
        return std::nullopt;
    }
    // Also reached when the device tree is missing or its `compatible` is malformed, as on a
    // machine without one.
    const auto productName = readFile("sys/class/dmi/id/product_name");
    if (!productName) return std::nullopt;
    return parseDMIString(*productName);
}

std::optional<std::string> LinuxKernelValues::brand() const {
    // An unreadable file and one without a usable "model name" both fall through to the device
    // tree.
    if (const auto cpuinfo = readFile("proc/cpuinfo", kCpuinfoMaxBytes)) {
        if (auto name = parseCpuinfoModelName(*cpuinfo)) return name;
    }
    const auto model = readFile(std::filesystem::path(kDeviceTree) / "model");
    if (!model) return std::nullopt;
    return sysfs::parseDeviceTreeString(*model);
}

CoreCounts LinuxKernelValues::cores() const {
    if (const auto compatible = rootCompatible(); !compatible || !isAppleSilicon(*compatible)) return {};
    std::vector<CpuFacts> cpus;
    for (const std::string& name : sysfs::listDirectory(root_ / kCpus)) {
        // The length test keeps out a bare "cpu", whose empty rest would pass the digit test; the
        // digit test keeps out siblings such as "cpufreq" and "cpuidle".
        if (name.size() <= 3 || !name.starts_with("cpu") ||
            !std::all_of(name.begin() + 3, name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        const std::filesystem::path cpu = std::filesystem::path(kCpus) / name;
        CpuFacts facts;
        if (const auto compatible = readFile(cpu / "of_node/compatible")) {
            if (const auto strings = parseDeviceTreeStrings(*compatible)) facts.kind = coreKindOfCompatible(*strings);
        }
        if (const auto capacity = readFile(cpu / "cpu_capacity")) facts.capacity = sysfs::parseInteger(*capacity);
        // A CPU is added even when neither file gave a fact. Skipping it would make the counts too
        // low without a sign; its empty facts make countCores report both levels as absent.
        cpus.push_back(facts);
    }
    return countCores(cpus);
}

std::optional<std::string> LinuxKernelValues::text(std::string_view name) const {
    if (name == "hw.model") return model();
    if (name == "machdep.cpu.brand_string") return brand();
    return std::nullopt;
}

std::optional<std::int64_t> LinuxKernelValues::integer(std::string_view name) const {
    // Each query scans the CPU folders anew and nothing is cached, so the two levels come from
    // separate scans.
    if (name == "hw.perflevel0.logicalcpu") return cores().performance;
    if (name == "hw.perflevel1.logicalcpu") return cores().efficiency;
    return std::nullopt;
}

}  // namespace orrery::platform
