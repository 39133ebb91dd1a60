#include "platform/linux/sysfs.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <system_error>

namespace orrery::platform::sysfs {

namespace fs = std::filesystem;

std::optional<std::string> FileSysfs::read(const fs::path& file, std::size_t maxBytes) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    // One byte more than allowed tells a file that is too large from one that fills the limit.
    // The buffer starts at a page and doubles as the file fills it: a large limit (a megabyte for
    // /proc/cpuinfo) costs nothing for the few kilobytes such files hold, where zeroing the whole
    // limit up front faults in every page of it.
    const std::size_t limit = maxBytes + 1;
    std::string text(std::min(limit, kPageSize), '\0');
    std::size_t used = 0;
    for (;;) {
        if (used == text.size()) {
            if (text.size() == limit) break;
            text.resize(std::min(limit, text.size() * 2));
        }
        const ssize_t n = ::read(fd, text.data() + used, text.size() - used);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (used > maxBytes) return std::nullopt;
    text.resize(used);
    return text;
}

bool FileSysfs::write(const fs::path& file, std::string_view text) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ssize_t n;
    do n = ::write(fd, text.data(), text.size());
    while (n < 0 && errno == EINTR);
    const bool ok = n == static_cast<ssize_t>(text.size());
    return ::close(fd) == 0 && ok;
}

std::vector<std::string> listDirectory(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

namespace {
std::string_view withoutFinalNewline(std::string_view text) {
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    return text;
}
}  // namespace

std::optional<std::int64_t> parseInteger(std::string_view text) {
    text = withoutFinalNewline(text);
    if (text.empty()) return std::nullopt;
    const std::string_view digits = text.front() == '-' ? text.substr(1) : text;
    if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::string> parseLine(std::string_view text) {
    text = withoutFinalNewline(text);
    if (text.empty()) return std::nullopt;
    if (text.find('\0') != std::string_view::npos || text.find('\n') != std::string_view::npos) return std::nullopt;
    return std::string(text);
}

std::optional<std::string> parseDeviceTreeString(std::string_view bytes) {
    if (bytes.size() < 2 || bytes.back() != '\0') return std::nullopt;
    bytes.remove_suffix(1);
    if (bytes.find('\0') != std::string_view::npos) return std::nullopt;
    return std::string(bytes);
}

}  // namespace orrery::platform::sysfs
