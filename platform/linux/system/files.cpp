#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace orrery::platform {

std::optional<std::string> readFile(const std::filesystem::path& path, std::size_t maxBytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes;
    char chunk[16384];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        const auto n = static_cast<std::size_t>(in.gcount());
        if (bytes.size() + n > maxBytes) return std::nullopt;
        bytes.append(chunk, n);
    }
    if (in.bad()) return std::nullopt;
    return bytes;
}

namespace {

bool writeAll(int fd, std::string_view text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

Expected<void> replaceFileContents(const std::filesystem::path& location, std::string_view contents) {
    std::string pattern = (location.parent_path() / ("." + location.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return unexpected("cannot create a file beside " + location.string() + ": " + std::strerror(errno));
    bool ok = writeAll(fd, contents);
    int error = ok ? 0 : errno;
    // The permissions a plain create would give.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (ok && ::fchmod(fd, 0666 & ~mask) != 0) ok = false, error = errno;
    if (ok && ::fsync(fd) != 0) ok = false, error = errno;
    if (::close(fd) != 0 && ok) ok = false, error = errno;
    if (ok && ::rename(pattern.c_str(), location.c_str()) != 0) ok = false, error = errno;
    if (!ok) {
        ::unlink(pattern.c_str());
        return unexpected("cannot replace " + location.string() + ": " + std::strerror(error));
    }
    return {};
}

}  // namespace orrery::platform
