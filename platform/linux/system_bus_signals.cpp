// A failure to reach the bus, to add a match or of a task leaves the object as it was: nothing is
// thrown. The thread waits in poll(2) on the connection (when there is one), an eventfd for posted
// tasks and the stop, and an inotify descriptor on the socket's folder (when there is no connection).
#include "platform/linux/system_bus_signals.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace orrery::platform {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDefaultSystemBusSocket = "/run/dbus/system_bus_socket";

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A D-Bus address value with its %XX escapes undone; absent when an escape is malformed.
std::optional<std::string> unescapeAddressValue(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '%') {
            out.push_back(value[i]);
            continue;
        }
        if (i + 2 >= value.size()) return std::nullopt;
        const int high = hexDigit(value[i + 1]), low = hexDigit(value[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return out;
}

bool isSocket(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// The deepest folder on the way to `socket` that exists: where its creation (or the creation of the
// next folder on the way) will be seen.
fs::path nearestExistingFolder(const fs::path& socket) {
    fs::path folder = socket.parent_path();
    std::error_code error;
    while (!folder.empty() && !fs::is_directory(folder, error) && folder != folder.root_path())
        folder = folder.parent_path();
    return folder.empty() ? fs::path(".") : folder;
}

}  // namespace

std::optional<fs::path> busSocketPath(std::string_view address) {
    while (!address.empty()) {
        const auto end = address.find(';');
        const std::string_view entry = address.substr(0, end);
        address = end == std::string_view::npos ? std::string_view() : address.substr(end + 1);
        if (entry.substr(0, 5) != "unix:") continue;
        std::string_view pairs = entry.substr(5);
        while (!pairs.empty()) {
            const auto comma = pairs.find(',');
            const std::string_view pair = pairs.substr(0, comma);
            pairs = comma == std::string_view::npos ? std::string_view() : pairs.substr(comma + 1);
            if (pair.substr(0, 5) != "path=") continue;
            auto path = unescapeAddressValue(pair.substr(5));
            if (!path || path->empty()) return std::nullopt;
            return fs::path(*path);
        }
        // The first unix entry is the one a client tries first; one without a path has no file.
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<fs::path> systemBusSocketPath() {
    const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (address == nullptr || *address == '\0') return fs::path(kDefaultSystemBusSocket);
    return busSocketPath(address);
}

struct SystemBusSignals::Subscription {
    std::unique_ptr<sdbus::IConnection> connection;
    std::vector<sdbus::Slot> slots;
    ~Subscription() {
        slots.clear();  // the matches go before their connection
    }
};

SystemBusSignals::SystemBusSignals(std::vector<std::pair<std::string, Handler>> matches, Hooks hooks)
    : hooks_(std::move(hooks)), socket_(systemBusSocketPath()) {
    for (auto& [rule, handler] : matches)
        matches_.emplace_back(std::move(rule), std::make_shared<Handler>(std::move(handler)));
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

void SystemBusSignals::start() {
    if (thread_.joinable()) return;
    thread_ = std::thread([this] { serve(); });
}

SystemBusSignals::~SystemBusSignals() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wakeFd_, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

std::string SystemBusSignals::uniqueName() const {
    std::lock_guard lock(mutex_);
    return uniqueName_;
}

void SystemBusSignals::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        tasks_.push_back(std::move(task));
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wakeFd_, &one, sizeof one);
}

bool SystemBusSignals::runTasks() {
    std::uint64_t count = 0;
    [[maybe_unused]] const auto drained = ::read(wakeFd_, &count, sizeof count);
    std::deque<std::function<void()>> tasks;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return false;
        tasks.swap(tasks_);
    }
    for (auto& task : tasks) {
        try {
            task();
        } catch (const std::exception&) {
            // A call that failed on the bus: the task's owner sees the outcome on its next turn.
        }
    }
    return true;
}

std::unique_ptr<SystemBusSignals::Subscription> SystemBusSignals::subscribe() const {
    try {
        auto subscription = std::make_unique<Subscription>();
        subscription->connection = sdbus::createSystemBusConnection();
        for (const auto& [rule, handler] : matches_) {
            subscription->slots.push_back(subscription->connection->addMatch(rule, [handler = handler](sdbus::Message& message) {
                try {
                    (*handler)(message);
                } catch (const std::exception&) {
                    // A message of another signature than the signal's: not ours to interpret.
                }
            }));
        }
        return subscription;
    } catch (const sdbus::Error&) {
        return nullptr;
    }
}

void SystemBusSignals::serve() {
    // The first attempt, made here: whoever starts this object does not wait for the system bus
    // (its connection, authentication and matches are several round trips to the bus daemon).
    auto subscription = subscribe();
    if (!subscription && hooks_.absent) hooks_.absent();
    const int inotifyFd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    int watch = -1;
    fs::path watched;
    int attemptsLeft = 0;  // tries still due shortly after the socket appeared
    for (;;) {
        if (subscription) {
            bool stop = false;
            try {
                {
                    std::lock_guard lock(mutex_);
                    uniqueName_ = subscription->connection->getUniqueName();
                }
                if (hooks_.connected) hooks_.connected(*subscription->connection);
                connected_ = true;
                for (;;) {
                    while (subscription->connection->processPendingRequest()) {
                    }
                    if (hooks_.handled) hooks_.handled();
                    if (!runTasks()) {
                        stop = true;
                        break;
                    }
                    const auto data = subscription->connection->getEventLoopPollData();
                    std::array<pollfd, 2> fds{{{data.fd, data.events, 0}, {wakeFd_, POLLIN, 0}}};
                    if (::poll(fds.data(), fds.size(), data.getPollTimeout()) < 0 && errno != EINTR) break;
                }
            } catch (const sdbus::Error&) {
                // The bus went away; wait for it below.
            }
            connected_ = false;
            {
                std::lock_guard lock(mutex_);
                uniqueName_.clear();
            }
            if (hooks_.lost) hooks_.lost();
            subscription.reset();
            if (stop) break;
            // The socket left behind may be the old daemon's, or a new one's not listening yet.
            attemptsLeft = kAttemptsAfterAppearing;
        }

        // No connection: sleep until the socket (re)appears, a task comes or the object stops.
        int timeout = -1;
        if (socket_ && inotifyFd >= 0) {
            const fs::path folder = nearestExistingFolder(*socket_);
            if (watch < 0 || folder != watched) {
                if (watch >= 0) ::inotify_rm_watch(inotifyFd, watch);
                watch = ::inotify_add_watch(inotifyFd, folder.c_str(),
                                            IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
                watched = folder;
                // What appeared before the watch was in place is seen now.
                if (isSocket(*socket_)) attemptsLeft = std::max(attemptsLeft, 1), timeout = 0;
            }
            if (attemptsLeft > 0 && timeout < 0) timeout = kAttemptSpacingMilliseconds;
        }
        std::array<pollfd, 2> fds{{{wakeFd_, POLLIN, 0}, {inotifyFd, POLLIN, 0}}};
        const nfds_t count = socket_ && inotifyFd >= 0 ? 2 : 1;
        const int ready = ::poll(fds.data(), count, timeout);
        if (ready < 0 && errno != EINTR) break;
        if (fds[0].revents != 0 && !runTasks()) break;
        bool attempt = false;
        if (count == 2 && fds[1].revents != 0) {
            alignas(inotify_event) char buffer[4096];
            ssize_t length = 0;
            while ((length = ::read(inotifyFd, buffer, sizeof buffer)) > 0) {
                for (const char* p = buffer; p + sizeof(inotify_event) <= buffer + length;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(p);
                    // The watched folder itself went: watch the nearest one again.
                    if (event->wd == watch && (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF))) watch = -1;
                    p += sizeof(inotify_event) + event->len;
                }
            }
            if (isSocket(*socket_)) {
                attemptsLeft = kAttemptsAfterAppearing;
                attempt = true;
            }
        } else if (ready == 0 && attemptsLeft > 0) {
            --attemptsLeft;
            attempt = isSocket(*socket_);
        }
        if (attempt) subscription = subscribe();
        if (subscription) attemptsLeft = 0;
    }
    if (inotifyFd >= 0) ::close(inotifyFd);
}

}  // namespace orrery::platform
