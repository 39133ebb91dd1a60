#include "tests/support/bus_load.h"

#include <systemd/sd-bus.h>

#include <algorithm>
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
// nothing. Each reply, when the bus is processed later, goes to `handler` (none: never read; then
// `replies` says whether the calls ask for one). `queued` counts the calls handed to the bus; false
// when one could not be queued or written.
bool sendWithoutReading(sd_bus* bus, const BusMethod& method, int calls, Replies replies,
                        sd_bus_message_handler_t handler, void* userdata, int& queued) {
    for (int i = 0; i < calls; ++i) {
        sd_bus_message* call = nullptr;
        int r = sd_bus_message_new_method_call(bus, &call, method.destination.c_str(), method.path.c_str(),
                                               method.interface.c_str(), method.member.c_str());
        // sd-bus marks a call sent without keeping its cookie as wanting no reply.
        uint64_t cookie = 0;
        if (r >= 0)
            r = handler ? sd_bus_call_async(bus, nullptr, call, handler, userdata, 60'000'000)
                        : sd_bus_send(bus, call, replies == Replies::Wanted ? &cookie : nullptr);
        sd_bus_message_unref(call);
        if (r < 0) return false;
        ++queued;
        if (i % 1000 == 999 && sd_bus_flush(bus) < 0) return false;
    }
    return sd_bus_flush(bus) >= 0;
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
    int queued = 0;
    const bool sent = sendWithoutReading(bus, method, calls, replies, nullptr, nullptr, queued);
    sd_bus_close_unref(bus);
    return sent;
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
        s.bus, s.method, calls, Replies::Wanted,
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
