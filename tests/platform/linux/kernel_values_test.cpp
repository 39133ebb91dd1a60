// The Linux kernel values: each parser on its own, then the readers on fake file trees shaped like
// an Intel Mac, Apple-silicon Macs with and without the boot loader's SMBIOS node, and machines
// that are neither.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/linux/kernel_values_linux.h"
#include "platform/linux/sysfs.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/test_files.h"

namespace orrery::platform {
namespace {

using namespace std::string_literals;
namespace fs = std::filesystem;

using test::readText;

// A temporary folder standing for "/", removed at the end of the test.
class FakeRoot {
public:
    // Takes a path relative to the root: an absolute one would replace the root when the two are
    // joined and write to the real system. Returns the object so that calls can be chained.
    FakeRoot& write(const fs::path& relative, const std::string& content) {
        test::writeText(root_ / relative, content);
        return *this;
    }
    // The content is written as given, so a caller must include the NUL that ends each device-tree
    // string.
    FakeRoot& deviceTree(const std::string& property, const std::string& content) {
        return write(fs::path("sys/firmware/devicetree/base") / property, content);
    }
    // A CPU with the given device-tree compatible (empty: none) and capacity (empty: none).
    FakeRoot& cpu(int n, const std::string& compatible, const std::string& capacity) {
        const fs::path cpu = fs::path("sys/devices/system/cpu") / ("cpu" + std::to_string(n));
        // Created even when both values are empty, so that the CPU exists but tells nothing about
        // itself.
        fs::create_directories(root_ / cpu);
        if (!compatible.empty()) write(cpu / "of_node/compatible", compatible);
        if (!capacity.empty()) write(cpu / "cpu_capacity", capacity);
        return *this;
    }
    [[nodiscard]] const fs::path& path() const { return root_; }

private:
    // Must be declared before root_, which is initialised from it; members are initialised in the
    // order of declaration.
    test::TemporaryFolder folder_{"orrery-kernel-values"};
    const fs::path root_ = folder_.path();
};

// One processor's block without its "processor" line, which the users of this text add with the
// right number. The blank line at the end separates it from the next block.
const std::string kIntelProcessor =
    "vendor_id\t: GenuineIntel\ncpu family\t: 6\nmodel\t\t: 158\n"
    "model name\t: Intel(R) Core(TM) i9-8950HK CPU @ 2.90GHz\nstepping\t: 10\ncpu MHz\t\t: 2900.000\n"
    "flags\t\t: fpu vme de pse tsc msr pae mce cx8 apic sep mtrr pge mca cmov pat pse36 clflush dts acpi mmx "
    "fxsr sse sse2 ss ht tm pbe syscall nx pdpe1gb rdtscp lm constant_tsc art arch_perfmon pebs bts rep_good "
    "nopl xtopology nonstop_tsc cpuid aperfmperf pni pclmulqdq dtes64 monitor ds_cpl vmx est tm2 ssse3 sdbg\n\n";
const std::string kIntelCpuinfo = "processor\t: 0\n" + kIntelProcessor + "processor\t: 1\n" + kIntelProcessor;
// Twelve processors: longer than the one page that is read.
std::string longIntelCpuinfo() {
    std::string text;
    for (int i = 0; i < 12; ++i) text += "processor\t: " + std::to_string(i) + "\n" + kIntelProcessor;
    return text;
}
// Has no "model name" line, so on these machines the brand string has to come from the device
// tree's model.
const std::string kArmCpuinfo =
    "processor\t: 0\nBogoMIPS\t: 48.00\nFeatures\t: fp asimd evtstrm aes\nCPU implementer\t: 0x61\n"
    "CPU architecture: 8\nCPU variant\t: 0x1\nCPU part\t: 0x022\nCPU revision\t: 1\n\n";

TEST(DeviceTreeStrings, NeedEveryStringTerminated) {
    // The s suffix keeps the embedded NULs; a plain literal would be cut at the first one.
    EXPECT_EQ(parseDeviceTreeStrings("apple,j313\0apple,t8103\0apple,arm-platform\0"s),
              (std::vector<std::string>{"apple,j313", "apple,t8103", "apple,arm-platform"}));
    EXPECT_EQ(parseDeviceTreeStrings("apple,icestorm\0"s), std::vector<std::string>{"apple,icestorm"});
    // In turn: nothing at all, one string without its NUL, a last string without it, an empty
    // string, and an empty string after a good one. The size is printed since the texts hold NULs.
    for (const std::string& bad : {""s, "apple,j313"s, "apple,j313\0apple"s, "\0"s, "a\0\0"s})
        EXPECT_EQ(parseDeviceTreeStrings(bad), std::nullopt) << bad.size();
}

TEST(DMIString, OneLineWithoutPadding) {
    // The final newline is optional here, unlike in the cpuinfo and board-table parsers. Trailing
    // spaces are dropped, and a value with nothing left, a second line or a NUL inside is refused.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"MacBookPro15,1\n", "MacBookPro15,1"}, {"MacBookPro15,1", "MacBookPro15,1"},
        {"iMac19,1   \n", "iMac19,1"},          {"\n", std::nullopt},
        {"", std::nullopt},                      {"   \n", std::nullopt},
        {"a\nb\n", std::nullopt},                {"Mac\0Pro\n"s, std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parseDMIString(text), expected) << text;
}

TEST(CpuinfoModelName, FirstCompleteModelNameLine) {
    // The key must match exactly, so "model names" is passed over. A line without its newline may
    // have lost part of the name and is refused rather than returned short.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {kIntelCpuinfo, "Intel(R) Core(TM) i9-8950HK CPU @ 2.90GHz"},
        {kArmCpuinfo, std::nullopt},
        {"model name  :  Spaced Out  \n", "Spaced Out"},
        {"model name\t: \n", std::nullopt},
        {"processor\t: 0\nmodel name\t: Intel(R) Core(TM) i5", std::nullopt},  // cut off
        {"model names\t: X\nmodel name\t: Y\n", "Y"},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parseCpuinfoModelName(text), expected) << text;
}

TEST(BoardTable, RefusesAnyMalformedLine) {
    const std::string header = "compatible\tmodel_identifier\tsoc\tdt_model_string\n";
    // Of the four tab-separated fields only the first two are kept, as board and model.
    const auto table = parseBoardTable(header + "apple,j313\tMacBookAir10,1\tt8103 (M1)\tApple MacBook Air (M1, 2020)\n");
    ASSERT_TRUE(table.has_value());
    EXPECT_EQ(*table, (BoardTable{{"apple,j313", "MacBookAir10,1"}}));
    // A header with no rows is a valid, empty table, not a refusal.
    EXPECT_EQ(parseBoardTable(header), BoardTable{});
    // One bad line refuses the whole table, good rows included. A repeated board is refused even
    // though each of its rows is well formed.
    const std::pair<const char*, std::string> bad[] = {
        {"no header", "apple,j313\tMacBookAir10,1\tt8103\tApple\n"},
        {"three fields", header + "apple,j313\tMacBookAir10,1\tt8103\n"},
        {"five fields", header + "apple,j313\tMacBookAir10,1\tt8103\tApple\textra\n"},
        {"empty field", header + "apple,j313\t\tt8103\tApple\n"},
        {"repeated board", header + "apple,j313\tA\tB\tC\napple,j313\tD\tE\tF\n"},
        {"cut off", header + "apple,j313\tMacBookAir10,1\tt8103\tApple"},
        {"empty", ""},
    };
    for (const auto& [name, text] : bad) EXPECT_EQ(parseBoardTable(text), std::nullopt) << name;
}

TEST(BoardTable, BuiltInTableIsTheFixture) {
    // The table built into the program and the fixture must hold the same rows, so a change to one
    // needs the same change to the other.
    const auto fixture = parseBoardTable(readText(fs::path(ORRERY_SOURCE_DIR) / "fixtures/apple-silicon-boards.tsv"));
    ASSERT_TRUE(fixture.has_value());
    EXPECT_EQ(appleSiliconBoards(), *fixture);
    // Pins the number of boards, so this has to change along with the table when a board is added.
    EXPECT_EQ(appleSiliconBoards().size(), 34u);
    EXPECT_EQ(appleSiliconBoards().at("apple,j313"), "MacBookAir10,1");
}

TEST(CountCores, ByCoreTypeElseByCapacity) {
    // These CPUs carry both a core type and a capacity; those on the next line have a capacity at
    // most, so a single one of them rules out counting by type.
    const CpuFacts e{CoreKind::Efficiency, 485}, p{CoreKind::Performance, 1024};
    const CpuFacts small{std::nullopt, 485}, big{std::nullopt, 1024}, unknown{std::nullopt, std::nullopt};
    // With {e, e, big, big, big} the types are incomplete, so capacity decides: three at 1024 are
    // performance cores and two at 485 efficiency cores. When all capacities are equal, every CPU
    // counts as performance and the efficiency count is absent, not zero. {e, p, unknown} lacks
    // both a type and a capacity for one CPU, so neither count is given.
    const struct {
        const char* name;
        std::vector<CpuFacts> cpus;
        std::optional<std::int64_t> performance, efficiency;
    } cases[] = {
        {"core types", {e, e, e, e, p, p, p, p}, 4, 4},
        {"core types win over capacity", {{CoreKind::Efficiency, 1024}, {CoreKind::Performance, 485}}, 1, 1},
        {"capacity", {small, small, big, big, big, big, big, big, big, big}, 8, 2},
        {"one unknown type: by capacity", {e, e, big, big, big}, 3, 2},
        {"one level only", {big, big, big, big}, 4, std::nullopt},
        {"capacities below zero are ranked too", {{std::nullopt, -16}, {std::nullopt, -8}, {std::nullopt, -8}}, 2, 1},
        {"neither rule applies", {e, p, unknown}, std::nullopt, std::nullopt},
        {"no CPUs", {}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const CoreCounts counts = countCores(c.cpus);
        EXPECT_EQ(counts.performance, c.performance) << c.name;
        EXPECT_EQ(counts.efficiency, c.efficiency) << c.name;
    }
}

// What the reader should report for one machine; an empty member means that the value must be
// absent.
struct Expected {
    std::optional<std::string> model, brand;
    std::optional<std::int64_t> performance, efficiency;
};

// Call this once the tree is complete, since the reader is created here. The name labels each
// failure, because several machines can share one test.
void expectValues(const FakeRoot& root, const Expected& expected, const char* name) {
    const LinuxKernelValues kernel(root.path());
    EXPECT_EQ(kernel.text("hw.model"), expected.model) << name;
    EXPECT_EQ(kernel.text("machdep.cpu.brand_string"), expected.brand) << name;
    // Level 0 is the performance cores and level 1 the efficiency cores.
    EXPECT_EQ(kernel.integer("hw.perflevel0.logicalcpu"), expected.performance) << name;
    EXPECT_EQ(kernel.integer("hw.perflevel1.logicalcpu"), expected.efficiency) << name;
    // A name the reader does not serve gives nothing, whatever the machine.
    EXPECT_EQ(kernel.text("kern.version"), std::nullopt) << name;
}

// The reader under every kernel value: a file is read whole up to the limit, across as many
// pages as it takes, and one byte over the limit refuses it whole.
TEST(FileSysfs, ReadsAWholeFileUpToItsLimitAndRefusesALongerOne) {
    test::TemporaryFolder folder("orrery-sysfs");
    const std::size_t limits[] = {sysfs::kPageSize, 8192, 1u << 20};
    // Sizes lie just below, at and just above 4096, 8192 and 1 MiB, where an off-by-one in the
    // paging or the limit would show.
    const std::size_t sizes[] = {0, 10, 4095, 4096, 4097, 8191, 8192, 8193, 20000, 1u << 20, (1u << 20) + 1};
    for (const std::size_t size : sizes) {
        std::string content(size, '\0');
        // The letters shift from one 4096-byte page to the next: page 0 starts with 'a' and page 1
        // with 'v'. A page read twice, skipped or swapped with its neighbour therefore changes the
        // content, which a plain repeated letter would hide.
        for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
        const fs::path file = folder.path() / std::to_string(size);
        test::writeText(file, content);
        for (const std::size_t limit : limits) {
            const auto read = sysfs::FileSysfs().read(file, limit);
            // A file exactly as long as the limit is still accepted, and an empty one reads as an
            // empty string, not as a failure.
            if (size <= limit)
                EXPECT_EQ(read, content) << size << " bytes, limit " << limit;
            else
                EXPECT_EQ(read, std::nullopt) << size << " bytes, limit " << limit;
        }
    }
    // A missing file gives no value, unlike an empty one.
    EXPECT_EQ(sysfs::FileSysfs().read(folder.path() / "absent", 4096), std::nullopt);
}

TEST(LinuxKernelValues, IntelMacFromDMIAndCpuinfo) {
    FakeRoot root;
    const std::string cpuinfo = longIntelCpuinfo();
    // Guards the test's own premise: the brand must be found in a cpuinfo longer than 4096 bytes,
    // so the text must not shrink below that.
    ASSERT_GT(cpuinfo.size(), 4096u);
    root.write("sys/class/dmi/id/product_name", "MacBookPro15,1\n").write("proc/cpuinfo", cpuinfo);
    // countCores alone would call four equal capacities four performance cores. The expected
    // values below show that the reader reports no counts for this machine.
    for (int i = 0; i < 4; ++i) root.cpu(i, "", "1024\n");
    expectValues(root, {"MacBookPro15,1", "Intel(R) Core(TM) i9-8950HK CPU @ 2.90GHz", std::nullopt, std::nullopt},
                 "Intel: core counts cannot be read");
}

TEST(LinuxKernelValues, AppleSiliconWithTheBootLoaderProduct) {
    FakeRoot root;
    // A board this build does not know: the product the boot loader wrote names the model.
    root.deviceTree("compatible", "apple,j999\0apple,t8103\0apple,arm-platform\0"s)
        .deviceTree("model", "Apple MacBook Air (M1, 2020)\0"s)
        .deviceTree("smbios/smbios/system/product", "MacBookAir10,1\0"s)
        .write("proc/cpuinfo", kArmCpuinfo);
    // No capacities are given, so the counts of four and four can come only from the core names in
    // compatible.
    for (int i = 0; i < 4; ++i) root.cpu(i, "apple,icestorm\0"s, "");
    for (int i = 4; i < 8; ++i) root.cpu(i, "apple,firestorm\0"s, "");
    expectValues(root, {"MacBookAir10,1", "Apple MacBook Air (M1, 2020)", 4, 4}, "M1 with SMBIOS");
}

TEST(LinuxKernelValues, AppleSiliconFromTheBoardTableAndCapacities) {
    FakeRoot root;
    // Here the model comes from the board table, which maps apple,j314s to MacBookPro18,3.
    root.deviceTree("compatible", "apple,j314s\0apple,t6000\0apple,arm-platform\0"s)
        .deviceTree("model", "Apple MacBook Pro (14-inch, M1 Pro, 2021)\0"s)
        .deviceTree("smbios/smbios/system/product", ""s)  // written but empty: not used
        .write("proc/cpuinfo", kArmCpuinfo);
    // A core name the reader does not know gives no type, so the counts fall to capacity: two CPUs
    // at 485 and eight at 1024 give 2 efficiency and 8 performance cores.
    for (int i = 0; i < 2; ++i) root.cpu(i, "apple,futurecore\0"s, "485\n");
    for (int i = 2; i < 10; ++i) root.cpu(i, "apple,futurecore\0"s, "1024\n");
    expectValues(root, {"MacBookPro18,3", "Apple MacBook Pro (14-inch, M1 Pro, 2021)", 8, 2}, "M1 Pro");
}

TEST(LinuxKernelValues, WhatCannotBeReadIsAbsent) {
    {
        FakeRoot root;
        // The board is not in the table and there is no boot loader product. The DMI name is
        // present, but an Apple device tree keeps it from being used as the model.
        root.deviceTree("compatible", "apple,j999\0apple,t9999\0"s).write("sys/class/dmi/id/product_name", "X\n");
        root.cpu(0, "", "").cpu(1, "", "");
        expectValues(root, {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
                     "unknown Apple board: no model, and DMI is not used");
    }
    {
        FakeRoot root;
        root.deviceTree("compatible", "raspberrypi,4-model-b\0brcm,bcm2711\0"s)
            .deviceTree("model", "Raspberry Pi 4 Model B Rev 1.4\0"s)
            .write("proc/cpuinfo", kArmCpuinfo);
        // Equal capacities again, which countCores would report as four performance cores; outside
        // Apple boards the reader gives no counts. The brand still comes from the device tree's
        // model.
        for (int i = 0; i < 4; ++i) root.cpu(i, "arm,cortex-a72\0"s, "1024\n");
        expectValues(root, {std::nullopt, "Raspberry Pi 4 Model B Rev 1.4", std::nullopt, std::nullopt},
                     "another arm machine");
    }
    {
        // With no files at all, each value is absent rather than empty or zero.
        FakeRoot root;
        expectValues(root, {std::nullopt, std::nullopt, std::nullopt, std::nullopt}, "empty root");
    }
    {
        FakeRoot root;
        // apple,j313 is a known board, but the unterminated second string refuses the whole
        // property, so no model may be drawn from the part that looks intact. The blank DMI name
        // offers no replacement.
        root.deviceTree("compatible", "apple,j313\0apple,t8103"s)  // cut off
            .write("sys/class/dmi/id/product_name", "\n");
        expectValues(root, {std::nullopt, std::nullopt, std::nullopt, std::nullopt}, "malformed files");
    }
    {
        FakeRoot root;
        // The file is 14 + 5000 + 1 = 5015 bytes. Its first 4096 bytes, with the padding trimmed,
        // would still give MacBookPro15,1, so an absent model proves that the file was not cut
        // short and used.
        root.write("sys/class/dmi/id/product_name", "MacBookPro15,1" + std::string(5000, ' ') + "\n");
        expectValues(root, {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
                     "a file over one page is refused whole, not cut to its first page");
    }
}

}  // namespace
}  // namespace orrery::platform
