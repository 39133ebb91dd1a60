#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <limits>
#include <system_error>

#include "platform/linux/kernel_values_linux.h"

namespace orrery::platform {

namespace {

constexpr std::string_view kDeviceTree = "sys/firmware/devicetree/base";
constexpr std::string_view kCpus = "sys/devices/system/cpu";
// No kernel file read here is anywhere near this size; a larger one is not what we expect.
constexpr std::uintmax_t kMaxFileSize = 1 << 20;

// Core types as the Apple-silicon device trees name them, by generation (M1, M2, M3).
constexpr std::array<std::string_view, 3> kEfficiencyCores = {"apple,icestorm", "apple,blizzard", "apple,sawtooth"};
constexpr std::array<std::string_view, 3> kPerformanceCores = {"apple,firestorm", "apple,avalanche", "apple,everest"};

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

// Splits text into lines; absent when the last line has no newline (the text was cut off).
std::optional<std::vector<std::string_view>> completeLines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        if (end == std::string_view::npos) return std::nullopt;
        lines.push_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::vector<std::string_view> fields(std::string_view line, char separator) {
    std::vector<std::string_view> out;
    for (;;) {
        const auto end = line.find(separator);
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
    if (!lines || lines->empty() || (*lines)[0] != "compatible\tmodel_identifier\tsoc\tdt_model_string")
        return std::nullopt;
    BoardTable table;
    for (std::size_t i = 1; i < lines->size(); ++i) {
        const auto row = fields((*lines)[i], '\t');
        if (row.size() != 4) return std::nullopt;
        for (std::string_view f : row)
            if (f.empty()) return std::nullopt;
        if (!table.emplace(std::string(row[0]), std::string(row[1])).second) return std::nullopt;
    }
    return table;
}

std::optional<std::vector<std::string>> parseDeviceTreeStrings(std::string_view property) {
    if (property.empty() || property.back() != '\0') return std::nullopt;
    property.remove_suffix(1);
    std::vector<std::string> out;
    for (std::string_view s : fields(property, '\0')) {
        if (s.empty()) return std::nullopt;
        out.emplace_back(s);
    }
    return out;
}

std::optional<std::string> parseDeviceTreeString(std::string_view property) {
    auto strings = parseDeviceTreeStrings(property);
    if (!strings || strings->size() != 1) return std::nullopt;
    return std::move(strings->front());
}

std::optional<std::string> parseSysfsLine(std::string_view attribute) {
    if (!attribute.empty() && attribute.back() == '\n') attribute.remove_suffix(1);
    if (attribute.find_first_of(std::string_view("\n\0", 2)) != std::string_view::npos) return std::nullopt;
    // Firmware pads some DMI strings with blanks.
    attribute = trimmed(attribute);
    if (attribute.empty()) return std::nullopt;
    return std::string(attribute);
}

std::optional<std::string> parseCpuinfoModelName(std::string_view cpuinfo) {
    while (!cpuinfo.empty()) {
        const auto end = cpuinfo.find('\n');
        // A last line without its newline may have been cut off: it is not used.
        if (end == std::string_view::npos) return std::nullopt;
        const std::string_view line = cpuinfo.substr(0, end);
        cpuinfo.remove_prefix(end + 1);
        const auto colon = line.find(':');
        if (colon == std::string_view::npos || trimmed(line.substr(0, colon)) != "model name") continue;
        const std::string_view value = trimmed(line.substr(colon + 1));
        if (value.empty()) return std::nullopt;
        return std::string(value);
    }
    return std::nullopt;
}

std::optional<std::int64_t> parseCpuCapacity(std::string_view attribute) {
    if (!attribute.empty() && attribute.back() == '\n') attribute.remove_suffix(1);
    if (attribute.empty()) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(attribute.data(), attribute.data() + attribute.size(), value);
    if (error != std::errc() || end != attribute.data() + attribute.size() || attribute.front() == '-')
        return std::nullopt;
    return value;
}

std::optional<CoreKind> coreKindOfCompatible(const std::vector<std::string>& compatible) {
    for (const std::string& c : compatible) {
        if (contains(kEfficiencyCores, c)) return CoreKind::Efficiency;
        if (contains(kPerformanceCores, c)) return CoreKind::Performance;
    }
    return std::nullopt;
}

CoreCounts countCores(const std::vector<CpuFacts>& cpus) {
    auto level = [](std::int64_t n) { return n > 0 ? std::optional<std::int64_t>(n) : std::nullopt; };
    if (cpus.empty()) return {};
    if (std::all_of(cpus.begin(), cpus.end(), [](const CpuFacts& c) { return c.kind.has_value(); })) {
        const auto performance = std::count_if(cpus.begin(), cpus.end(),
                                               [](const CpuFacts& c) { return *c.kind == CoreKind::Performance; });
        return {level(performance), level(static_cast<std::int64_t>(cpus.size()) - performance)};
    }
    if (std::all_of(cpus.begin(), cpus.end(), [](const CpuFacts& c) { return c.capacity.has_value(); })) {
        std::int64_t highest = 0;
        for (const CpuFacts& c : cpus) highest = std::max(highest, *c.capacity);
        const auto performance =
            std::count_if(cpus.begin(), cpus.end(), [highest](const CpuFacts& c) { return *c.capacity == highest; });
        return {level(performance), level(static_cast<std::int64_t>(cpus.size()) - performance)};
    }
    return {};
}

LinuxKernelValues::LinuxKernelValues(std::filesystem::path root, const BoardTable& boards)
    : root_(std::move(root)), boards_(boards) {}

std::optional<std::string> LinuxKernelValues::readFile(const std::filesystem::path& relative) const {
    std::ifstream in(root_ / relative, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text;
    char buffer[4096];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
        if (text.size() > kMaxFileSize) return std::nullopt;
    }
    if (in.bad()) return std::nullopt;
    return text;
}

std::optional<std::vector<std::string>> LinuxKernelValues::rootCompatible() const {
    const auto property = readFile(std::filesystem::path(kDeviceTree) / "compatible");
    if (!property) return std::nullopt;
    return parseDeviceTreeStrings(*property);
}


std::optional<std::string> LinuxKernelValues::model() const {
    if (const auto compatible = rootCompatible(); compatible && isAppleSilicon(*compatible)) {
        const auto product = readFile(std::filesystem::path(kDeviceTree) / "smbios/smbios/system/product");
        if (product) {
            if (auto parsed = parseDeviceTreeString(*product)) return parsed;
        }
        for (const std::string& board : *compatible) {
            if (auto it = boards_.find(board); it != boards_.end()) return it->second;
        }
        return std::nullopt;
    }
    const auto productName = readFile("sys/class/dmi/id/product_name");
    if (!productName) return std::nullopt;
    return parseSysfsLine(*productName);
}

std::optional<std::string> LinuxKernelValues::brand() const {
    if (const auto cpuinfo = readFile("proc/cpuinfo")) {
        if (auto name = parseCpuinfoModelName(*cpuinfo)) return name;
    }
    const auto model = readFile(std::filesystem::path(kDeviceTree) / "model");
    if (!model) return std::nullopt;
    return parseDeviceTreeString(*model);
}

CoreCounts LinuxKernelValues::cores() const {
    if (const auto compatible = rootCompatible(); !compatible || !isAppleSilicon(*compatible)) return {};
    std::error_code error;
    std::filesystem::directory_iterator it(root_ / kCpus, error);
    if (error) return {};
    std::vector<std::string> names;
    for (const auto& entry : it) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 3 && name.starts_with("cpu") &&
            std::all_of(name.begin() + 3, name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            names.push_back(name);
    }
    std::vector<CpuFacts> cpus;
    for (const std::string& name : names) {
        const std::filesystem::path cpu = std::filesystem::path(kCpus) / name;
        CpuFacts facts;
        if (const auto compatible = readFile(cpu / "of_node/compatible")) {
            if (const auto strings = parseDeviceTreeStrings(*compatible)) facts.kind = coreKindOfCompatible(*strings);
        }
        if (const auto capacity = readFile(cpu / "cpu_capacity")) facts.capacity = parseCpuCapacity(*capacity);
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
    if (name == "hw.perflevel0.logicalcpu") return cores().performance;
    if (name == "hw.perflevel1.logicalcpu") return cores().efficiency;
    return std::nullopt;
}

std::unique_ptr<KernelValues> makeKernelValues() { return std::make_unique<LinuxKernelValues>(); }

}  // namespace orrery::platform
