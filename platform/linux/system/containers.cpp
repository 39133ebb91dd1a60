#include "platform/containers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace orrery::platform {

std::optional<std::filesystem::path> groupContainerPath(std::string_view groupIdentifier, const char* xdgDataHome,
                                                        const char* home) {
    if (groupIdentifier.empty() || groupIdentifier.find('/') != std::string_view::npos || groupIdentifier == "." ||
        groupIdentifier == "..")
        return std::nullopt;
    std::filesystem::path base;
    // The XDG rule: a relative XDG_DATA_HOME is invalid and ignored.
    if (xdgDataHome != nullptr && xdgDataHome[0] == '/') {
        base = xdgDataHome;
    } else if (home != nullptr && home[0] == '/') {
        base = std::filesystem::path(home) / ".local" / "share";
    } else {
        return std::nullopt;
    }
    return base / std::filesystem::path(groupIdentifier);
}

std::optional<std::filesystem::path> groupContainerPath(std::string_view groupIdentifier) {
    return groupContainerPath(groupIdentifier, std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
}

namespace {

// Marks a container whose mode was checked, so that the check is made once: a user who opens the
// folder to others afterwards is not overruled at every start.
constexpr const char* kPrivateMark = ".orrery-private";

// Makes `container` private to its owner once, when it is a folder of this user's (not a link) that
// was never checked: earlier versions of the manager created it with the umask's mode (0755), so
// the watch battery file sat in a folder other users could read.
void makePrivateOnce(const std::filesystem::path& container) {
    const int fd = ::open(container.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid()) {
        const int mark = ::openat(fd, kPrivateMark, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (mark >= 0) {
            ::close(mark);
            if ((st.st_mode & 077) != 0) (void)::fchmod(fd, st.st_mode & 0700);
        }
    }
    ::close(fd);
}

}  // namespace

std::optional<std::filesystem::path> provisionGroupContainer(std::string_view groupIdentifier) {
    auto container = groupContainerPath(groupIdentifier);
    if (!container) return std::nullopt;
    std::error_code ec;
    std::filesystem::create_directories(container->parent_path(), ec);
    if (ec) return std::nullopt;
    // Created private, never open to others for a moment.
    if (::mkdir(container->c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    makePrivateOnce(*container);
    // Below the container, folder by folder without following links: a link put at "Library"
    // never gets a folder made wherever it points.
    int dir = ::open(container->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (const char* name : {"Library", "Application Support"}) {
        if (dir < 0) return std::nullopt;
        if (::mkdirat(dir, name, 0700) != 0 && errno != EEXIST) {
            ::close(dir);
            return std::nullopt;
        }
        const int next = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(dir);
        dir = next;
    }
    if (dir < 0) return std::nullopt;
    ::close(dir);
    return container;
}

}  // namespace orrery::platform
