/*
 * Starts a dbus-daemon on a configuration written to a temporary folder and takes its address from
 * the first line it prints into a pipe. The constructor returns only once that line is complete,
 * so an address is there to connect to. stop() and the destructor share pid_, which says whether a
 * daemon is left to end and reap.
 */
#include "tests/support/private_bus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

extern char** environ;

namespace orrery::test {

PrivateBus::PrivateBus() : PrivateBus(std::map<std::string, long>{}) {}

PrivateBus::PrivateBus(const std::map<std::string, long>& limits) {
    // The standard session configuration, then the changed limits (a later setting wins).
    const std::string config = (configuration_.path() / "session.conf").string();
    {
        // The inner scope closes the stream, so the whole file is written before the daemon reads
        // it.
        std::ofstream out(config);
        out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><include>/usr/share/dbus-1/session.conf</include>\n";
        for (const auto& [name, value] : limits) out << "<limit name=\"" << name << "\">" << value << "</limit>\n";
        out << "</busconfig>\n";
    }
    const std::string configArgument = "--config-file=" + config;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy made by dup2 loses close-on-exec, so standard output survives the exec while both
    // original pipe ends close.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    // The daemon complains on stderr about limits it may not raise in a sandbox; keep tests quiet.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char arg0[] = "dbus-daemon", arg2[] = "--nofork", arg3[] = "--print-address=1", arg4[] = "--nopidfile";
    std::string arg1 = configArgument;
    char* argv[] = {arg0, arg1.data(), arg2, arg3, arg4, nullptr};
    const int rc = posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // Without this close, a daemon that dies early would never give end of file on the read below.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        throw std::runtime_error("cannot start dbus-daemon");
    }
    std::string text;
    char buffer[512];
    pollfd p{fds[0], POLLIN, 0};
    // The line may arrive in pieces; the ten seconds bound each wait, not the total.
    while (text.find('\n') == std::string::npos && poll(&p, 1, 10'000) > 0) {
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    const auto end = text.find('\n');
    if (end == std::string::npos) {
        // No destructor runs after a throwing constructor, so the daemon is reaped here.
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        throw std::runtime_error("dbus-daemon printed no address");
    }
    address_ = text.substr(0, end);
}

PrivateBus::~PrivateBus() { stop(); }

void PrivateBus::stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    // Makes a second call harmless, such as the destructor's after a test's own stop().
    pid_ = -1;
}

}  // namespace orrery::test
