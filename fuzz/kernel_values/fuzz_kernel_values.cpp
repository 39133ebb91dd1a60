// Fuzzes the parsers of the kernel values of a Linux machine (device-tree string lists, DMI
// strings, /proc/cpuinfo, the board table, the core counts) and the reader that picks between
// them, given files of any content. The first byte picks the target. Besides the sanitizers, it
// checks that what a parser accepts is what the file said, cleaned only as documented.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/kernel_values_linux.h"

using namespace orrery::platform;

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// One line of text with no blank at either end.
bool isTrimmedLine(std::string_view s) {
    return !s.empty() && s.find('\n') == std::string_view::npos && !isBlank(s.front()) && !isBlank(s.back());
}

void fuzzDeviceTreeStrings(std::string_view in) {
    const auto strings = parseDeviceTreeStrings(in);
    if (!strings) return;
    // The strings, each with its NUL, are the whole property again.
    std::string joined;
    for (const std::string& s : *strings) {
        check(!s.empty() && s.find('\0') == std::string::npos);
        joined += s;
        joined += '\0';
    }
    check(joined == in);
    (void)coreKindOfCompatible(*strings);
}

void fuzzDMIString(std::string_view in) {
    // A DMI string never holds a NUL; /proc/cpuinfo text is passed on as the kernel wrote it.
    if (const auto text = parseDMIString(in))
        check(isTrimmedLine(*text) && text->find('\0') == std::string::npos && in.find(*text) != std::string_view::npos);
}

void fuzzCpuinfo(std::string_view in) {
    if (const auto name = parseCpuinfoModelName(in)) {
        check(isTrimmedLine(*name) && in.find(*name) != std::string_view::npos);
        check(in.find("model name") != std::string_view::npos);
    }
}

void fuzzBoardTable(std::string_view in) {
    const auto table = parseBoardTable(in);
    if (!table) return;
    for (const auto& [board, model] : *table) {
        check(!board.empty() && !model.empty());
        check(board.find_first_of("\t\n") == std::string::npos && model.find_first_of("\t\n") == std::string::npos);
    }
}

void fuzzCoreCounts(std::string_view in) {
    // Two bytes per CPU: its core type (known or not) and its capacity (or none).
    std::vector<CpuFacts> cpus;
    for (std::size_t i = 0; i + 1 < in.size(); i += 2) {
        CpuFacts facts;
        const auto kind = static_cast<std::uint8_t>(in[i]);
        if (kind % 3 == 1) facts.kind = CoreKind::Performance;
        if (kind % 3 == 2) facts.kind = CoreKind::Efficiency;
        // Any value the sysfs integer parser accepts, negative ones included.
        const auto capacity = static_cast<std::int8_t>(in[i + 1]);
        if (capacity != -128) facts.capacity = std::int64_t{capacity} * 8;
        cpus.push_back(facts);
    }
    const CoreCounts counts = countCores(cpus);
    check(!counts.performance || *counts.performance > 0);
    check(!counts.efficiency || *counts.efficiency > 0);
    // Either rule counts every CPU once; no rule counts none.
    const std::int64_t counted = counts.performance.value_or(0) + counts.efficiency.value_or(0);
    check(counted == 0 || counted == static_cast<std::int64_t>(cpus.size()));
    // By capacity, the CPUs of the highest capacity are the performance cores, so there are some.
    const auto hasKind = [](const CpuFacts& c) { return c.kind.has_value(); };
    const auto hasCapacity = [](const CpuFacts& c) { return c.capacity.has_value(); };
    if (!cpus.empty() && !std::all_of(cpus.begin(), cpus.end(), hasKind) &&
        std::all_of(cpus.begin(), cpus.end(), hasCapacity)) {
        std::int64_t highest = *cpus.front().capacity;
        for (const CpuFacts& c : cpus) highest = std::max(highest, *c.capacity);
        const auto performance = std::count_if(cpus.begin(), cpus.end(), [&](const CpuFacts& c) { return *c.capacity == highest; });
        check(counts.performance == performance);
    }
}

// A tree whose files hold the input's pieces; any other file cannot be read.
class FuzzedFiles final : public sysfs::SysfsAccess {
public:
    using SysfsAccess::read;
    std::map<std::filesystem::path, std::string> files;
    std::optional<std::string> read(const std::filesystem::path& file, std::size_t maxBytes) override {
        const auto it = files.find(file);
        if (it == files.end() || it->second.size() > maxBytes) return std::nullopt;
        return it->second;
    }
    bool write(const std::filesystem::path&, std::string_view) override { return false; }
};

void fuzzReader(std::string_view in) {
    // A root that does not exist on this machine: the CPU folder cannot be listed, so only the
    // injected files are read.
    const std::filesystem::path root = "/nonexistent-fuzz-root";
    const std::filesystem::path deviceTree = root / "sys/firmware/devicetree/base";
    auto files = std::make_shared<FuzzedFiles>();
    FuzzedDataProvider provider(reinterpret_cast<const std::uint8_t*>(in.data()), in.size());
    // Each piece may be missing (a file that does not exist) or hold anything.
    for (const std::filesystem::path& file :
         {deviceTree / "compatible", deviceTree / "smbios/smbios/system/product", root / "sys/class/dmi/id/product_name",
          root / "proc/cpuinfo", deviceTree / "model"}) {
        std::string content = provider.ConsumeRandomLengthString();
        if (content != "-") files->files.emplace(file, std::move(content));
    }
    const LinuxKernelValues values(root, appleSiliconBoards(), files);
    if (const auto model = values.text("hw.model")) check(!model->empty());
    if (const auto brand = values.text("machdep.cpu.brand_string")) check(!brand->empty());
    // Without a CPU folder no level has a count.
    check(!values.integer("hw.perflevel0.logicalcpu") && !values.integer("hw.perflevel1.logicalcpu"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 6) {
    case 0: fuzzDeviceTreeStrings(in); break;
    case 1: fuzzDMIString(in); break;
    case 2: fuzzCpuinfo(in); break;
    case 3: fuzzBoardTable(in); break;
    case 4: fuzzCoreCounts(in); break;
    case 5: fuzzReader(in); break;
    }
    return 0;
}
