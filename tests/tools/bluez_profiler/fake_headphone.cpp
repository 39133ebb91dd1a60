/*
 * Plays the device's end of a headphone session over a socket pair: the constructor wraps one end
 * as the host's channel and starts a thread that serves the other. That thread records and checks
 * what arrives, sends the scripted frames once enough has come, and ends when receiving yields
 * nothing more. The recorded frames, the first error and the closed flag are shared with the
 * test's thread under one mutex, so a test waits for the end before it relies on them.
 */
#include "tests/tools/bluez_profiler/fake_headphone.h"

#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "tests/support/wait.h"
#include "tests/tools/bluez_profiler/aap_frames.h"

namespace orrery::bluez::test {

FakeHeadphone::FakeHeadphone(HeadphoneScript script) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair");
    hostFd_ = fds[0];
    deviceFd_ = fds[1];
    hostChannel_ = makeSeqpacketChannel(hostFd_);
    thread_ = std::thread([this, s = std::move(script)]() mutable { serve(std::move(s)); });
}

FakeHeadphone::~FakeHeadphone() {
    // Wakes the headphone's receive when the host never closed its end.
    ::shutdown(deviceFd_, SHUT_RDWR);
    // Joined before the descriptor is closed, so its number cannot be reused while the thread
    // still receives on it.
    thread_.join();
    ::close(deviceFd_);
}

std::unique_ptr<AapChannel> FakeHeadphone::takeChannel() { return std::move(hostChannel_); }

std::vector<std::string> FakeHeadphone::hostFrames() {
    std::lock_guard lock(mutex_);
    return hostFrames_;
}

std::string FakeHeadphone::protocolError() {
    std::lock_guard lock(mutex_);
    return protocolError_;
}

bool FakeHeadphone::waitUntilEnded() {
    return orrery::test::waitUntil(
        [this] {
            std::lock_guard lock(mutex_);
            return hostClosed_;
        },
        5);
}

void FakeHeadphone::serve(HeadphoneScript script) {
    // Handshake and two filters make three frames; the repeated filter is the fourth.
    const std::size_t readyAfter = script.afterRefilter ? 4 : 3;
    bool played = false;
    for (;;) {
        std::string frame(4096, '\0');
        const ssize_t n = ::recv(deviceFd_, frame.data(), frame.size(), 0);
        if (n <= 0) break;
        frame.resize(static_cast<std::size_t>(n));
        std::size_t count;
        {
            std::lock_guard lock(mutex_);
            hostFrames_.push_back(frame);
            count = hostFrames_.size();
            const std::string& expected = count == 1 ? kHandshake : count == 2 ? kFilterFirst : kFilterAll;
            // Keeps the first error. A fifth frame is an error even when it equals the filter.
            if (protocolError_.empty() && (frame != expected || count > 4))
                protocolError_ = "host frame " + std::to_string(count) + " unexpected";
        }
        if (played || count < readyAfter) continue;
        played = true;
        // Runs without the lock, so a callback that blocks does not hold up the accessors.
        if (script.beforeFrames) script.beforeFrames();
        for (const std::string& f : script.frames) ::send(deviceFd_, f.data(), f.size(), MSG_NOSIGNAL);
        // The next receive then returns zero, which ends the loop without the host closing its
        // end.
        if (script.hangUp) ::shutdown(deviceFd_, SHUT_RDWR);
    }
    std::lock_guard lock(mutex_);
    hostClosed_ = true;
}

}  // namespace orrery::bluez::test
