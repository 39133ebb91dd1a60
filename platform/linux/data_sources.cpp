// Each probe looks once and keeps nothing open: a file tree read, a socket opened and closed, a
// connection made and closed at once (usbmuxd sees a client that says nothing and leaves).
#include "platform/linux/data_sources_linux.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/linux/smc_client.h"

namespace orrery::platform {

namespace {
constexpr int kBtProtoL2cap = 0;  // BTPROTO_L2CAP of the kernel's Bluetooth ABI
constexpr const char* kDefaultUsbmuxdSocket = "/var/run/usbmuxd";
}  // namespace

// Success depends on finding a driver, not on reading a sensor. Paths are built below root, so a
// test tree can stand in for "/".
SourceFact smcDriverFact(const std::filesystem::path& root) {
    const auto driver = smc_linux::findSMCDriver(root);
    if (!driver)
        return {false, "looked for an hwmon device named applesmc or macsmc_hwmon in " + (root / "sys/class/hwmon").string(),
                kNoSMCDriverFix};
    const char* name = driver->kind == smc_linux::SMCDriver::Kind::applesmc ? "applesmc" : "macsmc_hwmon";
    return {true, std::string(name) + " driver at " + driver->hwmon.string(), ""};
}

SourceFact aapSocketsFact() {
    // Opening is the whole test: nothing is bound or connected, so no Bluetooth device needs to be
    // near.
    const int fd = ::socket(AF_BLUETOOTH, SOCK_SEQPACKET | SOCK_CLOEXEC, kBtProtoL2cap);
    if (fd >= 0) {
        ::close(fd);
        return {true, "the kernel opens Bluetooth L2CAP sockets", ""};
    }
    // Saved at once, because building the strings below may change errno.
    const int error = errno;
    // EAFNOSUPPORT means the kernel lacks the address family; other errors are told as a refusal
    // to this program.
    std::string fix = error == EAFNOSUPPORT
                          ? "the kernel has no Bluetooth support here (the bluetooth module is not loaded, or this is a "
                            "container without it): AirPods levels cannot be read"
                          : "Bluetooth L2CAP sockets are refused to this program: AirPods levels cannot be read";
    return {false, std::string("an L2CAP socket could not be opened: ") + std::strerror(error), std::move(fix)};
}

SourceFact usbmuxdFact() {
    std::string path = kDefaultUsbmuxdSocket;
    // Only the "UNIX:" form is followed, and its 5 characters are cut off: "UNIX:/tmp/mux" gives
    // "/tmp/mux". Any other form leaves the default path in place.
    if (const char* address = std::getenv("USBMUXD_SOCKET_ADDRESS"); address && std::strncmp(address, "UNIX:", 5) == 0)
        path = address + 5;
    sockaddr_un target{};
    target.sun_family = AF_UNIX;
    // The terminating zero must fit as well, hence >=. Linux gives sun_path 108 bytes, so 107
    // characters is the longest path accepted.
    if (path.size() >= sizeof target.sun_path) return {false, "usbmuxd's socket path is too long: " + path, "set USBMUXD_SOCKET_ADDRESS to a shorter path"};
    std::memcpy(target.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {false, "no socket for usbmuxd: " + std::string(std::strerror(errno)), "the process is out of descriptors"};
    // Connecting shows that something listens there, which a leftover socket file would not. No
    // usbmuxd request is sent.
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0;
    // Taken before close(), which could overwrite it; it has meaning only when the connection
    // failed.
    const int error = errno;
    ::close(fd);
    if (connected) return {true, "usbmuxd answers at " + path, ""};
    return {false, "looked for usbmuxd at " + path + ": " + std::strerror(error),
            "usbmuxd is not running (Debian starts it when an iPhone is plugged in; install the usbmuxd package): "
            "iPhone and Apple Watch levels need it"};
}

// Runs the probes anew on each call and caches nothing, so a driver or daemon that appears later
// shows up the next time.
SourceFacts probeDataSources() {
    return {
        {kSourceSMC, smcDriverFact("/")},
        // Linux shows no die temperature services as HID devices (see NoHIDEventSystem).
        {kSourceHID,
         {false, "looked for HID temperature services: Linux publishes none",
          "no Linux driver shows the Apple-silicon die sensors as HID services; their temperatures come through the SMC "
          "driver where it has them"}},
        {kSourceAAP, aapSocketsFact()},
        {kSourceUsbmuxd, usbmuxdFact()},
    };
}

}  // namespace orrery::platform
