#include "tests/support/bus_load.h"

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cmath>
#include <fstream>
#include <thread>

namespace orrery::test {

namespace {

using Clock = std::chrono::steady_clock;

// A client connection to the bus at `address`; null when it cannot be made.
sd_bus* connect(const std::string& address) {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) return nullptr;
    if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
        sd_bus_start(bus) < 0) {
        sd_bus_unref(bus);
        return nullptr;
    }
    return bus;
}

// One call; its time in milliseconds, or a negative value when it failed.
double timedCall(sd_bus* bus, const BusMethod& method, std::chrono::milliseconds timeout) {
    sd_bus_message* call = nullptr;
    if (sd_bus_message_new_method_call(bus, &call, method.destination.c_str(), method.path.c_str(),
                                       method.interface.c_str(), method.member.c_str()) < 0)
        return -1;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const auto start = Clock::now();
    const int r = sd_bus_call(bus, call, static_cast<uint64_t>(timeout.count()) * 1000, &error, &reply);
    const double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(call);
    return r < 0 ? -1 : elapsed;
}

// Sends `calls` calls on `bus`, written out in batches as fast as the bus takes them, reading
// nothing; each reply, when the bus is processed later, goes to `handler`. `queued` counts the calls
// handed to the bus; false when one could not be queued or written.
bool sendWithoutReading(sd_bus* bus, const BusMethod& method, int calls, sd_bus_message_handler_t handler,
                        void* userdata, int& queued) {
    for (int i = 0; i < calls; ++i) {
        sd_bus_message* call = nullptr;
        int r = sd_bus_message_new_method_call(bus, &call, method.destination.c_str(), method.path.c_str(),
                                               method.interface.c_str(), method.member.c_str());
        if (r >= 0) r = sd_bus_call_async(bus, nullptr, call, handler, userdata, 60'000'000);
        sd_bus_message_unref(call);
        if (r < 0) return false;
        ++queued;
        if (i % 1000 == 999 && sd_bus_flush(bus) < 0) return false;
    }
    return sd_bus_flush(bus) >= 0;
}

// `method` called without arguments, as one D-Bus message on the wire (little-endian), with the
// given serial; flagged as wanting no reply when `replies` says so.
std::string wireCall(const BusMethod& method, std::uint32_t serial, Replies replies) {
    std::string out;
    auto pad = [&out](std::size_t alignment) { out.resize((out.size() + alignment - 1) / alignment * alignment, '\0'); };
    auto u32 = [&](std::uint32_t value) {
        pad(4);
        for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
    };
    out += {'l', 1 /* method call */, replies == Replies::NotWanted ? '\1' : '\0', 1 /* version */};
    u32(0);  // no body
    u32(serial);
    const std::size_t lengthAt = out.size();
    u32(0);  // the header fields' length, set below
    const std::size_t fieldsAt = out.size();
    auto field = [&](char code, char type, const std::string& value) {
        pad(8);
        out += {code, 1, type, '\0'};
        u32(static_cast<std::uint32_t>(value.size()));
        out += value;
        out += '\0';
    };
    field(1, 'o', method.path);
    field(2, 's', method.interface);
    field(3, 's', method.member);
    field(6, 's', method.destination);
    const auto length = static_cast<std::uint32_t>(out.size() - fieldsAt);
    for (int i = 0; i < 4; ++i) out[lengthAt + i] = static_cast<char>((length >> (8 * i)) & 0xFF);
    pad(8);
    return out;
}

// Writes all of `bytes` to the non-blocking socket `fd`, waiting while it is full; false when the
// bus has closed it (no SIGPIPE).
bool writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd out{fd, POLLOUT, 0};
            if (::poll(&out, 1, -1) < 0 && errno != EINTR) return false;
        } else {
            return false;
        }
    }
    return true;
}

long statusKiB(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    return -1;
}

}  // namespace

double CallTimes::quantile(double q) const {
    if (milliseconds.empty()) return 0;
    std::vector<double> sorted = milliseconds;
    const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(sorted.size())));
    const std::size_t index = std::min(std::max<std::size_t>(rank, 1), sorted.size()) - 1;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(index), sorted.end());
    return sorted[index];
}

void CallTimes::add(const CallTimes& other) {
    milliseconds.insert(milliseconds.end(), other.milliseconds.begin(), other.milliseconds.end());
    errors += other.errors;
}

CallTimes callUntil(const BusMethod& method, const std::atomic<bool>& stop, int atLeast,
                    std::chrono::milliseconds pause, std::chrono::milliseconds timeout) {
    CallTimes times;
    sd_bus* bus = connect(method.address);
    if (bus == nullptr) {
        times.errors = std::max(atLeast, 1);
        return times;
    }
    for (int i = 0; i < atLeast || !stop.load(); ++i) {
        const double ms = timedCall(bus, method, timeout);
        if (ms < 0)
            ++times.errors;
        else
            times.milliseconds.push_back(ms);
        if (pause.count() > 0) std::this_thread::sleep_for(pause);
    }
    sd_bus_flush_close_unref(bus);
    return times;
}

CallTimes callInTurn(const BusMethod& method, int calls, std::chrono::milliseconds timeout) {
    const std::atomic<bool> stop{true};
    return callUntil(method, stop, calls, std::chrono::milliseconds(0), timeout);
}

bool floodWithoutReading(const BusMethod& method, int calls, Replies replies) {
    sd_bus* bus = connect(method.address);
    if (bus == nullptr) return false;
    // sd-bus sets the connection up (authentication, Hello); the calls are then written straight to
    // its socket, which blocks while the bus does not take them. (Through sd-bus, waiting for room
    // to write also wakes on every reply arriving, and the flooder would spin on a core.)
    const char* name = nullptr;
    bool sent = sd_bus_get_unique_name(bus, &name) >= 0 && sd_bus_flush(bus) >= 0;
    const int fd = sent ? sd_bus_get_fd(bus) : -1;
    constexpr std::uint32_t kFirstSerial = 1u << 20;  // well past what sd-bus itself numbered
    std::string batch;
    for (int i = 0; sent && i < calls; ++i) {
        batch += wireCall(method, kFirstSerial + static_cast<std::uint32_t>(i), replies);
        if (i % 1000 == 999 || i + 1 == calls) {
            sent = writeAll(fd, batch);
            batch.clear();
        }
    }
    // Leave only once the bus has taken every call out of the socket: it drops what a departed
    // client left unread.
    const auto deadline = Clock::now() + std::chrono::minutes(5);
    int unread = 0;
    while (sent && ::ioctl(fd, SIOCOUTQ, &unread) == 0 && unread > 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    sd_bus_close_unref(bus);
    return sent && unread == 0;
}

struct Pipeline::State {
    BusMethod method;
    sd_bus* bus = nullptr;
    int sent = 0;
    PipelinedReplies replies;
};

Pipeline::Pipeline(const BusMethod& method) : state_(std::make_unique<State>()) {
    state_->method = method;
    state_->bus = connect(method.address);
}

Pipeline::~Pipeline() {
    if (state_->bus != nullptr) sd_bus_flush_close_unref(state_->bus);
}

bool Pipeline::send(int calls) {
    State& s = *state_;
    if (s.bus == nullptr) return false;
    return sendWithoutReading(
        s.bus, s.method, calls,
        [](sd_bus_message* reply, void* userdata, sd_bus_error*) {
            auto& replies = *static_cast<PipelinedReplies*>(userdata);
            if (const sd_bus_error* error = sd_bus_message_get_error(reply))
                ++replies.errors[error->name];
            else
                ++replies.answered;
            return 0;
        },
        &s.replies, s.sent);
}

PipelinedReplies Pipeline::collect(std::chrono::milliseconds timeout) {
    State& s = *state_;
    const auto deadline = Clock::now() + timeout;
    auto received = [&s] {
        int n = s.replies.answered;
        for (const auto& [name, count] : s.replies.errors) n += count;
        return n;
    };
    while (s.bus != nullptr && received() < s.sent && Clock::now() < deadline) {
        const int r = sd_bus_process(s.bus, nullptr);
        if (r < 0) break;
        if (r == 0) sd_bus_wait(s.bus, 100'000);
    }
    PipelinedReplies replies = s.replies;
    replies.unanswered = s.sent - received();
    return replies;
}

long residentKiB(pid_t pid) { return statusKiB(pid, "VmRSS"); }
long peakResidentKiB(pid_t pid) { return statusKiB(pid, "VmHWM"); }

bool resetPeakResident(pid_t pid) {
    std::ofstream out("/proc/" + std::to_string(pid) + "/clear_refs");
    out << "5";
    out.flush();
    return static_cast<bool>(out);
}

}  // namespace orrery::test
