// Reading the files the kernel publishes (sysfs attributes, device-tree properties, /proc), shared
// by the SMC client and the kernel values, which take the reader by injection so tests can put a
// fake tree or a fake driver behind it.
//
// One rule for size: a read gives the whole file or nothing. A file holding more than the limit
// (one page unless the caller names another) is refused like one that cannot be read, never cut.
// The parsers are pure and refuse anything short, non-numeric or out of range.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orrery::platform::sysfs {

// A sysfs attribute is at most one page.
inline constexpr std::size_t kPageSize = 4096;

class SysfsAccess {
public:
    virtual ~SysfsAccess() = default;
    // The whole content of the file; absent when it cannot be read or holds more than `maxBytes`.
    virtual std::optional<std::string> read(const std::filesystem::path& file, std::size_t maxBytes) = 0;
    std::optional<std::string> read(const std::filesystem::path& file) { return read(file, kPageSize); }
    // Writes `text` to the file; false when it cannot be written.
    virtual bool write(const std::filesystem::path& file, std::string_view text) = 0;
};

// The real files.
class FileSysfs final : public SysfsAccess {
public:
    using SysfsAccess::read;
    std::optional<std::string> read(const std::filesystem::path& file, std::size_t maxBytes) override;
    bool write(const std::filesystem::path& file, std::string_view text) override;
};

// The names in a directory, sorted; empty when it cannot be listed.
std::vector<std::string> listDirectory(const std::filesystem::path& dir);

// A decimal integer as the kernel prints it: an optional '-', digits, an optional final newline.
std::optional<std::int64_t> parseInteger(std::string_view text);
// A one-line text value (an hwmon `name` or `*_label`): the text up to an optional final newline;
// empty text, a NUL or an inner newline is refused.
std::optional<std::string> parseLine(std::string_view text);
// A device-tree string property: non-empty text ended by exactly one NUL.
std::optional<std::string> parseDeviceTreeString(std::string_view bytes);

}  // namespace orrery::platform::sysfs
