#include "platform/files.h"
#include "platform/memory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace orrery::platform {

namespace {
// What sysfs reports as the size of any attribute file (procfs reports 0).
constexpr std::size_t kPseudoFileReportedBytes = 4096;
}  // namespace

std::optional<std::string> readFile(const std::filesystem::path& path, std::size_t maxBytes) {
    // Not through a final symbolic link, and without waiting: a FIFO (or a device) put where a file
    // is expected would otherwise block the caller in open() or read() for good.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    // Refused by its size before any byte is read. Kernel pseudo-files (sysfs, procfs) report one
    // page or nothing whatever they hold, so only a larger reported size is taken as the truth; the
    // limit on the bytes read below covers the rest, and a file that grows while it is read.
    const auto reported = static_cast<std::size_t>(status.st_size);
    if (reported > maxBytes && reported > kPseudoFileReportedBytes) {
        ::close(fd);
        return std::nullopt;
    }
    std::string bytes;
    bytes.reserve(std::min(reported, maxBytes));
    bool refused = false;
    char chunk[16384];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || bytes.size() + static_cast<std::size_t>(std::max<ssize_t>(n, 0)) > maxBytes) {
            refused = true;
            break;
        }
        if (n == 0) break;
        bytes.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!refused) return bytes;
    const std::size_t held = bytes.capacity();
    std::string().swap(bytes);
    releaseMemoryAfter(held);
    return std::nullopt;
}

namespace {

bool writeAll(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

Unexpected failure(const char* what, const std::filesystem::path& path, int error) {
    return unexpected(std::string(what) + " " + path.string() + ": " + std::strerror(error));
}

}  // namespace

Expected<void> writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
    std::string temporary = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return failure("cannot create a file beside", path, errno);  // missing or read-only folder
    const mode_t mask = ::umask(0);
    ::umask(mask);
    int error = 0;
    if (!writeAll(fd, bytes)) error = errno;
    if (error == 0 && ::fchmod(fd, mode & ~mask) != 0) error = errno;
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlink(temporary.c_str());
        return failure("cannot write", path, error);
    }
    return {};
}

}  // namespace orrery::platform
