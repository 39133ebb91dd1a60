#include "plugins_manager/copy_shipped_plugins.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>
#include <system_error>

namespace orrery::plugins_manager {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPluginSuffix = ".orybundle3";
// Deeper than any bundle; a tree deeper than this (one built to exhaust the stack or the
// descriptors) is not copied or removed.
constexpr int kMaxDepth = 64;
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool endsWithSuffix(const std::string& s) {
    return s.size() >= kPluginSuffix.size() && s.compare(s.size() - kPluginSuffix.size(), kPluginSuffix.size(), kPluginSuffix) == 0;
}

// The names in `folder`, sorted; absent when the folder cannot be read.
std::optional<std::vector<std::string>> sortedNames(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    std::vector<std::string> names;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return std::nullopt;
        names.push_back(it->path().filename().string());
    }
    if (ec) return std::nullopt;
    std::sort(names.begin(), names.end());
    return names;
}

void walk(const fs::path& source, const std::string& relative, std::vector<fs::path>& found) {
    const fs::path folder = relative.empty() ? source : source / relative;
    const auto names = sortedNames(folder);
    if (!names) return;
    for (const auto& name : *names) {
        const std::string child = relative.empty() ? name : relative + "/" + name;
        if (endsWithSuffix(child)) found.push_back(source / child);
        std::error_code ec;
        // symlink_status: a link to a folder is an entry, not a folder to walk into.
        if (fs::symlink_status(source / child, ec).type() == fs::file_type::directory) walk(source, child, found);
    }
}

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Descriptor& operator=(Descriptor&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    [[nodiscard]] int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

// The names in the folder open at `folder`, sorted; absent when it cannot be read.
std::optional<std::vector<std::string>> sortedNamesAt(int folder) {
    const int copy = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0) return std::nullopt;
    DIR* dir = ::fdopendir(copy);
    if (dir == nullptr) {
        ::close(copy);
        return std::nullopt;
    }
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    const bool complete = errno == 0;
    ::closedir(dir);
    if (!complete) return std::nullopt;
    std::sort(names.begin(), names.end());
    return names;
}

// The folder `name` in `parent`, made (mode 0777 less the umask) when missing; never a link.
Descriptor openOrMakeFolder(int parent, const char* name) {
    Descriptor folder(::openat(parent, name, kFolderFlags));
    if (folder || errno != ENOENT) return folder;
    if (::mkdirat(parent, name, 0777) != 0 && errno != EEXIST) return Descriptor();
    return Descriptor(::openat(parent, name, kFolderFlags));
}

Descriptor openExternalModules(const fs::path& container) {
    Descriptor folder(::open(container.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (const char* name : {kLibraryFolderName, kApplicationSupportFolderName, kExternalModulesFolderName}) {
        if (!folder) break;
        folder = openOrMakeFolder(folder.get(), name);
    }
    return folder;
}

struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const Identity&) const = default;
};

Identity identityOf(const struct stat& status) { return {status.st_dev, status.st_ino}; }

std::optional<Identity> identityAt(int parent, const std::string& name) {
    struct stat status {};
    if (::fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return identityOf(status);
}

// Removes the entry `name` of `parent`, and everything in it when it is a folder, never through a
// link. A read-only folder (the copy of one) is made writable to its owner first.
bool removeEntry(int parent, const std::string& name, int depth = 0) {
    struct stat status {};
    if (::fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (!S_ISDIR(status.st_mode)) return ::unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT;
    if (depth >= kMaxDepth) return false;
    {
        const Descriptor folder(::openat(parent, name.c_str(), kFolderFlags));
        if (!folder) return false;
        if ((status.st_mode & S_IRWXU) != S_IRWXU) (void)::fchmod(folder.get(), (status.st_mode & 07777) | S_IRWXU);
        const auto names = sortedNamesAt(folder.get());
        if (!names) return false;
        for (const auto& child : *names)
            if (!removeEntry(folder.get(), child, depth + 1)) return false;
    }
    return ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT;
}

bool copyBytes(int from, int to) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        for (ssize_t done = 0; done < n;) {
            const ssize_t written = ::write(to, buffer + done, static_cast<std::size_t>(n - done));
            if (written < 0 && errno == EINTR) continue;
            if (written < 0) return false;
            done += written;
        }
    }
}

struct Copier {
    const CopyStepHook& afterEachEntry;

    // Copies the entry `name` of `fromParent` to the new entry `toName` of `toParent`: links as
    // links, files and folders with their permissions (set-id bits dropped), other kinds of entry
    // (sockets, devices, FIFOs) left out. `made` receives the identity of the entry made.
    bool copy(int fromParent, const std::string& name, int toParent, const std::string& toName, int depth,
              std::optional<Identity>& made) const {
        struct stat status {};
        if (::fstatat(fromParent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return false;
        const mode_t permissions = status.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO | S_ISVTX);
        bool copied = true;
        if (S_ISLNK(status.st_mode)) {
            std::string target(static_cast<std::size_t>(status.st_size) + 1, '\0');
            const ssize_t length = ::readlinkat(fromParent, name.c_str(), target.data(), target.size());
            if (length < 0 || static_cast<std::size_t>(length) >= target.size()) return false;
            target.resize(static_cast<std::size_t>(length));
            if (::symlinkat(target.c_str(), toParent, toName.c_str()) != 0) return false;
            made = identityAt(toParent, toName);
        } else if (S_ISREG(status.st_mode)) {
            const Descriptor from(::openat(fromParent, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            struct stat opened {};
            if (!from || ::fstat(from.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) return false;
            const Descriptor to(::openat(toParent, toName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            struct stat written {};
            if (!to || ::fstat(to.get(), &written) != 0) return false;
            made = identityOf(written);
            copied = copyBytes(from.get(), to.get()) && ::fchmod(to.get(), permissions) == 0;
        } else if (S_ISDIR(status.st_mode)) {
            if (depth >= kMaxDepth) return false;
            const Descriptor from(::openat(fromParent, name.c_str(), kFolderFlags));
            if (!from) return false;
            if (::mkdirat(toParent, toName.c_str(), 0700) != 0) return false;
            const Descriptor to(::openat(toParent, toName.c_str(), kFolderFlags));
            struct stat folderStatus {};
            if (!to || ::fstat(to.get(), &folderStatus) != 0) return false;
            made = identityOf(folderStatus);
            const auto names = sortedNamesAt(from.get());
            if (!names) return false;
            for (const auto& child : *names) {
                std::optional<Identity> ignored;
                if (!copy(from.get(), child, to.get(), child, depth + 1, ignored)) return false;
            }
            // Permissions last, so that a read-only folder can be filled first.
            copied = ::fchmod(to.get(), permissions) == 0;
        } else {
            return true;
        }
        if (afterEachEntry) afterEachEntry();
        return copied;
    }
};

// A name for a new temporary entry in external-modules.
std::string temporaryName() {
    static std::atomic<unsigned> counter{0};
    return std::string(kCopyInProgressPrefix) + std::to_string(::getpid()) + "-" +
           std::to_string(counter.fetch_add(1, std::memory_order_relaxed));
}

// Replaces the entry `name` of `folder` by the entry `temporary` in one step: the entry at `name`
// is always the earlier copy or the new one. What was there before is removed afterwards.
bool putInPlace(int folder, const std::string& temporary, const std::string& name) {
    if (::renameat2(folder, temporary.c_str(), folder, name.c_str(), RENAME_EXCHANGE) == 0) {
        (void)removeEntry(folder, temporary);  // the earlier copy, now under the temporary name
        return true;
    }
    if (errno == ENOENT) {
        // Nothing at `name` yet.
        if (::renameat2(folder, temporary.c_str(), folder, name.c_str(), RENAME_NOREPLACE) == 0) return true;
        if (errno != EINVAL && errno != ENOSYS) return false;
    } else if (errno != EINVAL && errno != ENOSYS) {
        return false;
    }
    // A file system that cannot exchange two entries: the earlier copy is moved aside first, so
    // that for a moment nothing is at `name`, but never a part of a copy.
    std::string aside;
    for (int attempt = 0; attempt < 100; ++attempt) {
        aside = temporaryName();
        if (!identityAt(folder, aside)) break;
    }
    const bool movedAside = ::renameat(folder, name.c_str(), folder, aside.c_str()) == 0;
    if (!movedAside && errno != ENOENT) return false;
    if (::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) {
        if (movedAside) (void)::renameat(folder, aside.c_str(), folder, name.c_str());
        return false;
    }
    if (movedAside) (void)removeEntry(folder, aside);
    return true;
}

// Copies the plug-in at `source` into `folder` (external-modules, locked by the caller) under a
// temporary name, then puts it in place.
void installPlugin(const fs::path& source, int folder, const CopyStepHook& afterEachEntry) {
    const Descriptor sourceParent(::open(source.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!sourceParent) return;
    std::string temporary;
    std::optional<Identity> made;
    bool copied = false;
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = temporaryName();
        made.reset();
        copied = Copier{afterEachEntry}.copy(sourceParent.get(), source.filename().string(), folder, temporary, 0, made);
        if (copied || made || errno != EEXIST) break;  // a name taken by something else is skipped
    }
    // What is under the temporary name now must still be what this copy made: an entry swapped
    // in meanwhile is not put in place.
    if (copied && made && identityAt(folder, temporary) == made && putInPlace(folder, temporary, source.filename().string()))
        return;
    if (made) (void)removeEntry(folder, temporary);
}

void removeLeftoverCopies(int folder) {
    const auto names = sortedNamesAt(folder);
    if (!names) return;
    for (const auto& name : *names)
        if (std::string_view(name).starts_with(kCopyInProgressPrefix)) (void)removeEntry(folder, name);
}

}  // namespace

std::optional<fs::path> externalModulesPath(const std::optional<fs::path>& sharedContainer) {
    if (!sharedContainer) return std::nullopt;
    return *sharedContainer / kLibraryFolderName / kApplicationSupportFolderName / kExternalModulesFolderName;
}

std::vector<fs::path> shippedPluginPaths(const std::optional<fs::path>& plugInsFolder) {
    std::vector<fs::path> found;
    if (!plugInsFolder) return found;
    walk(*plugInsFolder, "", found);
    return found;
}

void copyShippedPlugins(const std::optional<fs::path>& plugInsFolder, const std::optional<fs::path>& sharedContainer,
                        const CopyStepHook& afterEachEntry) {
    if (!sharedContainer) return;
    const Descriptor folder = openExternalModules(*sharedContainer);
    if (!folder) return;
    // Held until the copies are in place; the lock goes with the descriptor, also when the
    // process is killed.
    int locked = -1;
    while ((locked = ::flock(folder.get(), LOCK_EX)) != 0 && errno == EINTR) {
    }
    // Without a lock (a file system that has none) the copies are still put in place whole, but
    // temporaries cannot be told from another manager's copy in progress, so they are left.
    if (locked == 0) removeLeftoverCopies(folder.get());
    for (const auto& source : shippedPluginPaths(plugInsFolder)) installPlugin(source, folder.get(), afterEachEntry);
}

}  // namespace orrery::plugins_manager
