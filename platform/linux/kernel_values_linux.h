// The kernel values of a Linux machine, read from the files the kernel publishes below a root
// folder ("/" on the real machine, a fake tree in tests):
//
//   hw.model                  Apple silicon: the device tree's smbios/smbios/system/product when the
//                             boot loader wrote it, else the board code of the root `compatible`
//                             looked up in the board table; otherwise DMI product_name (Intel Macs
//                             report their identifier there, e.g. "MacBookPro15,1").
//   machdep.cpu.brand_string  the first "model name" of /proc/cpuinfo (x86); arm64 has no such line,
//                             so the device tree's `model` ("Apple MacBook Air (M1, 2020)").
//   hw.perflevel0/1.logicalcpu  Apple silicon only: CPUs counted by the core type their device-tree
//                             node names, else by cpu_capacity (the highest capacity is the
//                             performance level). A level with no CPU does not exist.
//
// A file that is missing, unreadable or not in the expected form makes its value "cannot be read"
// (absent); nothing is guessed from partial text. Each reader is paired with a pure parser: those
// below, and the sysfs and device-tree parsers shared with the SMC client (sysfs.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kernel_values.h"
#include "platform/linux/sysfs.h"

namespace orrery::platform {

// Board code ("apple,j313") to model identifier ("MacBookAir10,1").
using BoardTable = std::map<std::string, std::string, std::less<>>;

// The Apple-silicon boards this build knows.
const BoardTable& appleSiliconBoards();

// The board table as tab-separated text: a header line "compatible\tmodel_identifier\tsoc\t
// dt_model_string", then one line of four non-empty fields per board, each line ending in a
// newline. Absent when any line breaks the form or a board code repeats.
std::optional<BoardTable> parseBoardTable(std::string_view tsv);

// A device-tree string-list property: strings each ending in a zero byte ("apple,j313\0apple,t8103\0").
// Absent when the property is empty, does not end in a zero byte or holds an empty string.
std::optional<std::vector<std::string>> parseDeviceTreeStrings(std::string_view property);

// A DMI string attribute ("MacBookPro15,1\n"): one line, without the blanks some firmware pads it
// with. Absent when it is empty or only blanks, holds a further line or a zero byte.
std::optional<std::string> parseDMIString(std::string_view attribute);

// The value of the first "model name" line of /proc/cpuinfo ("model name\t: Intel(R) ..."), absent
// when there is none or it is empty.
std::optional<std::string> parseCpuinfoModelName(std::string_view cpuinfo);

enum class CoreKind { Performance, Efficiency };

// The core type named by a CPU node's `compatible` ("apple,firestorm", "apple,icestorm", ...);
// absent for a core type this build does not know.
std::optional<CoreKind> coreKindOfCompatible(const std::vector<std::string>& compatible);

struct CpuFacts {
    std::optional<CoreKind> kind;         // from the CPU's device-tree node
    std::optional<std::int64_t> capacity;  // cpu_capacity
};

struct CoreCounts {
    std::optional<std::int64_t> performance;  // hw.perflevel0.logicalcpu
    std::optional<std::int64_t> efficiency;   // hw.perflevel1.logicalcpu
};

// Counts by core type when every CPU names a known one, else by capacity when every CPU has one
// (the CPUs of the highest capacity are the performance cores). A level without CPUs is absent, and
// so are both when neither rule applies.
CoreCounts countCores(const std::vector<CpuFacts>& cpus);

class LinuxKernelValues final : public KernelValues {
public:
    explicit LinuxKernelValues(std::filesystem::path root = "/", const BoardTable& boards = appleSiliconBoards(),
                               std::shared_ptr<sysfs::SysfsAccess> files = std::make_shared<sysfs::FileSysfs>());

    [[nodiscard]] std::optional<std::string> text(std::string_view name) const override;
    [[nodiscard]] std::optional<std::int64_t> integer(std::string_view name) const override;

private:
    // /proc/cpuinfo grows with the number of CPUs (about 1.5 KB each on x86); every other file read
    // here is one sysfs page at most.
    static constexpr std::size_t kCpuinfoMaxBytes = 1u << 20;
    [[nodiscard]] std::optional<std::string> readFile(const std::filesystem::path& relative,
                                                      std::size_t maxBytes = sysfs::kPageSize) const;
    [[nodiscard]] std::optional<std::vector<std::string>> rootCompatible() const;
    [[nodiscard]] std::optional<std::string> model() const;
    [[nodiscard]] std::optional<std::string> brand() const;
    [[nodiscard]] CoreCounts cores() const;

    std::filesystem::path root_;
    const BoardTable& boards_;
    std::shared_ptr<sysfs::SysfsAccess> files_;
};

}  // namespace orrery::platform
