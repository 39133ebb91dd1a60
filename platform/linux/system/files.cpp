#include "platform/files.h"
#include "platform/memory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <optional>
#include <string>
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

namespace {

// Temporaries are named ".<target>.<pid>.<n>", so that a writer can tell the leftovers of a
// writer that was killed (its process is gone) from a temporary another live writer is about to
// rename into place.
std::string temporaryPrefix(const std::filesystem::path& path) { return "." + path.filename().string() + "."; }

std::optional<pid_t> ownerOfTemporary(std::string_view name, std::string_view prefix) {
    if (name.substr(0, prefix.size()) != prefix) return std::nullopt;
    name.remove_prefix(prefix.size());
    const auto dot = name.find('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
    pid_t pid = 0;
    for (const char c : name.substr(0, dot)) {
        if (c < '0' || c > '9' || pid > 4'194'304) return std::nullopt;  // PID_MAX_LIMIT
        pid = pid * 10 + (c - '0');
    }
    for (const char c : name.substr(dot + 1))
        if (c < '0' || c > '9') return std::nullopt;
    return pid > 0 ? std::optional<pid_t>(pid) : std::nullopt;
}

// Removes the temporaries of `path` whose writer no longer runs. Only a writer killed in the
// moment between naming its file and renaming it leaves one (the bytes are written anonymously
// where the file system allows, and on every failure the temporary is removed).
void removeStaleTemporaries(const std::filesystem::path& path) {
    const std::string prefix = temporaryPrefix(path);
    const std::filesystem::path folder = path.parent_path().empty() ? "." : path.parent_path();
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const auto owner = ownerOfTemporary(name, prefix);
        if (owner && ::kill(*owner, 0) != 0 && errno == ESRCH) ::unlinkat(AT_FDCWD, it->path().c_str(), 0);
    }
}

// A name for this writer's next temporary beside `path`.
std::string nextTemporaryName(const std::filesystem::path& path) {
    static std::atomic<unsigned> counter{0};
    return (path.parent_path() / (temporaryPrefix(path) + std::to_string(::getpid()) + "." +
                                  std::to_string(counter.fetch_add(1, std::memory_order_relaxed))))
        .string();
}

// Gives the anonymous file `fd` the name `temporary`. Through /proc first: linking a descriptor
// directly (AT_EMPTY_PATH) needs a capability ordinary users lack.
bool nameAnonymousFile(int fd, const std::string& temporary) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    return ::linkat(fd, "", AT_FDCWD, temporary.c_str(), AT_EMPTY_PATH) == 0;
}

}  // namespace

Expected<void> writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
    removeStaleTemporaries(path);
    const std::filesystem::path folder = path.parent_path().empty() ? "." : path.parent_path();
    // The bytes go into a file with no name first: a writer killed while it writes (the reporter at
    // its time limit) leaves nothing behind. The kernel applies the umask to `mode`, as for any
    // create, so the umask is never read or changed here.
    int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    const bool anonymous = fd >= 0;
    std::string temporary;
    if (!anonymous) {
        // File systems without anonymous files: a named temporary, created exclusively.
        for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
            temporary = nextTemporaryName(path);
            fd = ::open(temporary.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, mode);
            if (fd < 0 && errno != EEXIST) break;
        }
        if (fd < 0) return failure("cannot create a file beside", path, errno);  // missing or read-only folder
    }
    int error = 0;
    if (!writeAll(fd, bytes)) error = errno;
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (error == 0 && anonymous) {
        // A name left by an earlier process that had this one's id is skipped.
        bool named = false;
        for (int attempt = 0; attempt < 100 && !named; ++attempt) {
            temporary = nextTemporaryName(path);
            named = nameAnonymousFile(fd, temporary);
            if (!named && errno != EEXIST) break;
        }
        if (!named) {
            error = errno;
            temporary.clear();
        }
    }
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) {
        if (!temporary.empty()) ::unlink(temporary.c_str());
        return failure("cannot write", path, error);
    }
    return {};
}

}  // namespace orrery::platform
