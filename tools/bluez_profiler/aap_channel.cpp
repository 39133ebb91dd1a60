// Socket side of the AAP channel. The socket is non-blocking; every wait is a poll() that ends at
// the caller's deadline, so no session can outlive its bound.
#include "tools/bluez_profiler/aap_channel.h"

#include <endian.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>

namespace orrery::bluez {

namespace {

// struct sockaddr_l2 of the kernel's Bluetooth ABI (include/net/bluetooth/l2cap.h), declared here
// so that building needs no Bluetooth development package.
struct L2capSocketAddress {
    sa_family_t family;                  // AF_BLUETOOTH
    std::uint16_t psm;                   // little-endian
    std::array<std::uint8_t, 6> address;  // last byte of the printed address first
    std::uint16_t cid;                   // 0: chosen by the kernel
    std::uint8_t addressType;            // 0: BR/EDR
};
// The fields end at byte 13 and one byte of padding brings the size to 14. The kernel reads these
// bytes by position, so a changed field type or order must fail the build here.
static_assert(sizeof(L2capSocketAddress) == 14);
static_assert(offsetof(L2capSocketAddress, psm) == 2 && offsetof(L2capSocketAddress, address) == 4 &&
              offsetof(L2capSocketAddress, cid) == 10 && offsetof(L2capSocketAddress, addressType) == 12);

constexpr int kBtProtoL2cap = 0;
constexpr std::uint16_t kAapPsm = 0x1001;
constexpr std::size_t kReceiveBuffer = 4096;

// Milliseconds left until `deadline` for poll(), never negative.
int millisecondsUntil(Deadline deadline) {
    // Rounding up keeps a remainder of 0.3 ms as a 1 ms wait; rounding down would give 0, and
    // waitFor would give up before the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The cap keeps the count within int. It doesn't shorten a longer wait, because waitFor polls
    // again until the time left is 0.
    return left.count() <= 0 ? 0 : static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 60'000));
}

// True when `fd` shows `events` before `deadline`; error and hang-up conditions count as ready,
// so that the following call reports them.
bool waitFor(int fd, short events, Deadline deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int timeout = millisecondsUntil(deadline);
        const int n = ::poll(&p, 1, timeout);
        if (n > 0) return true;
        if (n < 0 && errno == EINTR) continue;
        // An empty poll ends the wait only if its timeout was already 0; otherwise the loop works
        // out the remaining time afresh. A deadline in the past thus still gets one immediate look
        // at the socket.
        if (n < 0 || timeout == 0) return false;
    }
}

class SeqpacketChannel final : public AapChannel {
public:
    explicit SeqpacketChannel(int fd) : fd_(fd) {
        // The descriptor may arrive in blocking mode, where send or recv could wait past the
        // deadline. The existing flags are read first so that they are kept.
        const int flags = ::fcntl(fd_, F_GETFL);
        if (flags >= 0) ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
    }
    ~SeqpacketChannel() override { close(); }

    bool send(std::string_view frame, Deadline deadline) override {
        while (fd_ >= 0) {
            // MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE that
            // would end the process.
            const ssize_t n = ::send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL);
            if (n == static_cast<ssize_t>(frame.size())) return true;
            if (n >= 0 || (errno != EAGAIN && errno != EINTR)) return false;
            // Only a full socket waits here; an interrupted call is retried at once.
            if (errno == EAGAIN && !waitFor(fd_, POLLOUT, deadline)) return false;
        }
        return false;
    }

    Received receive(Deadline deadline) override {
        while (fd_ >= 0) {
            std::string frame(kReceiveBuffer, '\0');
            // The read comes before any wait, so a frame already queued is returned even when the
            // deadline has passed.
            const ssize_t n = ::recv(fd_, frame.data(), frame.size(), 0);
            if (n > 0) {
                frame.resize(static_cast<std::size_t>(n));
                return {Received::Kind::Frame, std::move(frame)};
            }
            if (n == 0 || (errno != EAGAIN && errno != EINTR)) break;
            if (errno == EAGAIN && !waitFor(fd_, POLLIN, deadline)) return {Received::Kind::TimedOut, {}};
        }
        return {Received::Kind::Closed, {}};
    }

    void close() override {
        if (fd_ >= 0) ::close(fd_);
        // Marking the descriptor closed lets the destructor follow an explicit close without
        // closing a number the process has since reused. It also makes later sends fail and later
        // receives report Closed.
        fd_ = -1;
    }

private:
    int fd_;
};

}  // namespace

std::unique_ptr<AapChannel> makeSeqpacketChannel(int fd) { return std::make_unique<SeqpacketChannel>(fd); }

std::optional<std::array<std::uint8_t, 6>> kernelBluetoothAddress(std::string_view address) {
    if (address.size() != 17) return std::nullopt;
    std::array<std::uint8_t, 6> bytes{};
    for (std::size_t i = 0; i < 6; ++i) {
        // Separators sit at indices 2, 5, 8, 11 and 14, just before each pair after the first.
        if (i > 0 && address[i * 3 - 1] != ':') return std::nullopt;
        int value = 0;
        for (char c : address.substr(i * 3, 2)) {
            int d;
            if (c >= '0' && c <= '9') d = c - '0';
            else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
            else return std::nullopt;
            value = value * 16 + d;
        }
        // The first printed pair goes to the last slot, so "AA:BB:CC:DD:EE:FF" is stored as FF EE
        // DD CC BB AA.
        bytes[5 - i] = static_cast<std::uint8_t>(value);
    }
    return bytes;
}

std::unique_ptr<AapChannel> openL2capChannel(const std::string& address, Deadline deadline) {
    const auto bytes = kernelBluetoothAddress(address);
    if (!bytes) return nullptr;
    const int fd = ::socket(AF_BLUETOOTH, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, kBtProtoL2cap);
    if (fd < 0) return nullptr;
    L2capSocketAddress target{};
    target.family = AF_BLUETOOTH;
    target.psm = htole16(kAapPsm);
    target.address = *bytes;
    // The channel takes the descriptor before connecting, so each failure return below closes it.
    auto channel = makeSeqpacketChannel(fd);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0) return channel;
    if (errno != EINPROGRESS || !waitFor(fd, POLLOUT, deadline)) return nullptr;
    // Writable only means that the connection attempt has ended; SO_ERROR tells whether it
    // succeeded.
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return nullptr;
    return channel;
}

}  // namespace orrery::bluez
