#include "tools/client/helper_client.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

#include <sdbus-c++/sdbus-c++.h>
#include <systemd/sd-bus.h>

#include "common/settings.h"
#include "platform/linux/system/dbus_listener.h"
#include "platform/linux/system/dbus_reply.h"

namespace orrery::client {

namespace {

constexpr const char* kBusName = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";

// sdbus-c++ takes a raw time-out in microseconds: 25'000 ms becomes 25'000'000. A negative
// duration would wrap to a huge unsigned value.
std::uint64_t microseconds(std::chrono::milliseconds timeout) {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(timeout).count());
}

bool isNotOnBus(const sdbus::Error& e) {
    return e.getName() == "org.freedesktop.DBus.Error.ServiceUnknown" ||
           e.getName() == "org.freedesktop.DBus.Error.NameHasNoOwner";
}

}  // namespace

const char* methodName(Request request) {
    return request == Request::Model ? "getModelDatawithReply" : "getBTDataWithReply";
}

HelperClient::HelperClient(std::chrono::milliseconds timeout, std::string busAddress)
    : timeout_(timeout), busAddress_(std::move(busAddress)) {}

HelperClient::~HelperClient() = default;

void HelperClient::disconnect() {
    helper_.reset();
    connection_.reset();
}

void HelperClient::connect() {
    // connection_ alone marks the connected state. If createProxy throws below, connection_ is set
    // while helper_ is null, so callers must reset both on an error or this early return would
    // leave helper_ null for good.
    if (connection_) return;
    helper_.reset();
    connection_ = busAddress_.empty() ? sdbus::createSessionBusConnection()
                                      : sdbus::createSessionBusConnectionWithAddress(busAddress_);
    helper_ = sdbus::createProxy(*connection_, std::string(orrery::HelperBundleIdentifier), platform::kServiceObjectPath);
}

CallResult HelperClient::call(Request request) { return callHelper(platform::kServiceInterface, methodName(request)); }

CallResult HelperClient::sources() { return callHelper(platform::kDiagnosticsInterface, platform::kGetSourcesMethod); }

namespace {

const CallFailure kBadReply{CallFailure::Kind::BadReply, "the helper's reply is not a{sa{sv}} with s, x, d or b values"};

// One of a poll's calls: its reply (a reference held) once it has come, the helper's answer or an
// error the bus sent in its place.
struct Pending {
    sd_bus_message* reply = nullptr;
    ~Pending() { sd_bus_message_unref(reply); }
};

int keepReply(sd_bus_message* reply, void* pending, sd_bus_error*) {
    static_cast<Pending*>(pending)->reply = sd_bus_message_ref(reply);
    return 0;
}

// The bus's answer to a call whose recipient left without answering it (the only NoReply that
// reaches a poll, whose calls have no time-out in sd-bus).
bool recipientLeft(sd_bus_message* reply) {
    return sd_bus_message_is_method_error(reply, "org.freedesktop.DBus.Error.NoReply") > 0;
}

}  // namespace

CallFailure HelperClient::failed(const sdbus::Error& e) {
    // A broken connection is opened again at the next call.
    disconnect();
    const std::string service(orrery::HelperBundleIdentifier);
    if (isNotOnBus(e))
        return {CallFailure::Kind::NotOnBus,
                "the helper (" + service + ") is not running on the session bus, and the bus cannot start it"};
    return {CallFailure::Kind::Unreachable, "cannot reach the helper (" + service + "): " + e.getName() + ": " + e.getMessage()};
}

CallResult HelperClient::callHelper(const char* interface, const char* method) {
    try {
        connect();
        auto call = helper_->createMethodCall(interface, method);
        auto reply = helper_->callMethod(call, microseconds(timeout_));
        auto dictionary = reader_.read(reply);
        if (!dictionary) return kBadReply;
        return std::move(*dictionary);
    } catch (const sdbus::Error& e) {
        return failed(e);
    }
}

// The calls of one poll in flight. Their slots are released first, whichever way it ends: no reply
// is kept for a call given up.
struct HelperClient::Poll {
    static constexpr int kMost = 3;
    int count = 0;
    bool mayStartHelper = true;
    const char* interfaces[kMost] = {};
    const char* methods[kMost] = {};
    sdbus::MethodCall calls[kMost];
    Pending pending[kMost];
    bool resent[kMost] = {};
    sd_bus* bus = nullptr;
    std::chrono::steady_clock::time_point deadline;
    // Below zero once the poll ended without all its replies (-ETIMEDOUT: the time-out).
    int error = 0;
    // What making the calls threw.
    std::optional<sdbus::Error> thrown;
    bool done = false;
    struct Slots {
        sd_bus_slot* of[kMost] = {};
        ~Slots() {
            for (sd_bus_slot* slot : of) sd_bus_slot_unref(slot);
        }
    } slots;

    bool answered() const {
        for (int i = 0; i < count; ++i)
            if (pending[i].reply == nullptr) return false;
        return true;
    }
};

void HelperClient::beginPoll(PollCalls what) {
    poll_.reset();
    poll_ = std::make_unique<Poll>();
    Poll& p = *poll_;
    p.mayStartHelper = what.mayStartHelper;
    p.interfaces[0] = p.interfaces[1] = platform::kServiceInterface;
    p.methods[0] = methodName(Request::Model);
    p.methods[1] = methodName(Request::Bluetooth);
    p.count = 2;
    if (what.withSources) {
        p.interfaces[2] = platform::kDiagnosticsInterface;
        p.methods[2] = platform::kGetSourcesMethod;
        p.count = 3;
    }
    p.deadline = std::chrono::steady_clock::now() + timeout_;
    try {
        connect();
        for (int i = 0; i < p.count && p.error >= 0; ++i) p.error = send(p, i);
    } catch (const sdbus::Error& e) {
        p.thrown = e;
    }
    p.done = p.thrown.has_value() || p.error < 0;
}

int HelperClient::send(Poll& p, int i) {
    p.calls[i] = helper_->createMethodCall(p.interfaces[i], p.methods[i]);
    sd_bus_message* call = platform::rawMessage(p.calls[i]);
    if (!p.mayStartHelper) sd_bus_message_set_auto_start(call, 0);
    p.bus = sd_bus_message_get_bus(call);
    p.slots.of[i] = sd_bus_slot_unref(p.slots.of[i]);
    // No time-out of sd-bus's own: the poll's bounds all its calls.
    return sd_bus_call_async(p.bus, &p.slots.of[i], call, keepReply, &p.pending[i], UINT64_MAX);
}

HelperClient::Wait HelperClient::pollWait() const {
    if (!poll_ || poll_->done) return {};
    const Poll& p = *poll_;
    Wait wait{sd_bus_get_fd(p.bus), static_cast<short>(sd_bus_get_events(p.bus)), p.deadline};
    // sd-bus's own time (of its start-up, say), on the monotonic clock the steady one is here.
    std::uint64_t usec = 0;
    if (sd_bus_get_timeout(p.bus, &usec) >= 0 && usec != UINT64_MAX)
        wait.until = std::min(wait.until, std::chrono::steady_clock::time_point(std::chrono::microseconds(usec)));
    return wait;
}

bool HelperClient::processPoll() {
    if (!poll_ || poll_->done) return true;
    Poll& p = *poll_;
    try {
        for (;;) {
            // A call whose recipient left without answering it (a helper that ended or crashed
            // with the calls sent to it) is sent once more: to a name without an owner now, which
            // the bus answers by starting the helper where it can, as it does any call.
            for (int i = 0; i < p.count && p.error >= 0; ++i)
                if (p.pending[i].reply != nullptr && !p.resent[i] && recipientLeft(p.pending[i].reply)) {
                    p.resent[i] = true;
                    p.pending[i].reply = sd_bus_message_unref(p.pending[i].reply);
                    p.error = send(p, i);
                }
            if (p.error < 0 || p.answered()) break;
            const int r = sd_bus_process(p.bus, nullptr);
            if (r < 0) {
                p.error = r;
                break;
            }
            if (r > 0) continue;
            if (std::chrono::steady_clock::now() >= p.deadline) {
                p.error = -ETIMEDOUT;
                break;
            }
            return false;
        }
    } catch (const sdbus::Error& e) {
        p.thrown = e;
    }
    p.done = true;
    return true;
}

PollChanges HelperClient::finishPoll(platform::ReplyDictionary& model, platform::ReplyDictionary& bluetooth,
                                     platform::ReplyDictionary& sources) {
    platform::ReplyDictionary* into[Poll::kMost] = {&model, &bluetooth, &sources};
    // What went wrong is turned into failures only once the calls are gone: sdbus-c++'s messages
    // release themselves through their connection, which a failure closes.
    std::optional<sdbus::Error> errors[Poll::kMost];
    std::optional<platform::ReplyChange> changes[Poll::kMost];
    bool bad[Poll::kMost] = {};
    int count = 2;
    bool mayStartHelper = true;
    if (!poll_) {
        errors[0] = errors[1] = sdbus::Error("org.freedesktop.DBus.Error.Failed", "no poll was begun");
    } else {
        Poll& p = *poll_;
        count = p.count;
        mayStartHelper = p.mayStartHelper;
        for (int i = 0; i < count; ++i) {
            if (p.thrown)
                errors[i] = *p.thrown;
            else if (p.error == -ETIMEDOUT && p.pending[i].reply == nullptr)
                errors[i].emplace("org.freedesktop.DBus.Error.Timeout", "Connection timed out");
            else if (p.error < 0 && p.error != -ETIMEDOUT)
                errors[i].emplace("org.freedesktop.DBus.Error.Disconnected", std::strerror(-p.error));
            else if (p.pending[i].reply == nullptr)
                errors[i].emplace("org.freedesktop.DBus.Error.Failed", "the poll was not finished");
            else if (const sd_bus_error* e = sd_bus_message_get_error(p.pending[i].reply); e != nullptr)
                errors[i].emplace(e->name != nullptr ? e->name : "org.freedesktop.DBus.Error.Failed",
                                  e->message != nullptr ? e->message : "");
            else if (!(changes[i] = reader_.readInto(p.pending[i].reply, *into[i])))
                bad[i] = true;
        }
        poll_.reset();
    }
    CallChange outcomes[Poll::kMost];
    for (int i = 0; i < count; ++i) {
        if (errors[i] && !mayStartHelper && errors[i]->getName() == "org.freedesktop.DBus.Error.NameHasNoOwner")
            outcomes[i] = CallFailure{CallFailure::Kind::NotOnBus, "the helper is not running"};
        else if (errors[i])
            outcomes[i] = failed(*errors[i]);
        else if (bad[i])
            outcomes[i] = kBadReply;
        else
            outcomes[i] = *changes[i];
    }
    PollChanges out{std::move(outcomes[0]), std::move(outcomes[1]), std::nullopt};
    if (count == 3) out.sources = std::move(outcomes[2]);
    return out;
}

int HelperClient::connectionFd() const { return connection_ ? connection_->getEventLoopPollData().fd : -1; }

bool HelperClient::processIdle() {
    if (!connection_ || poll_) return connection_ != nullptr;
    try {
        while (connection_->processPendingRequest()) {
        }
        return true;
    } catch (const sdbus::Error&) {
        disconnect();
        return false;
    }
}

void HelperClient::waitPoll() const {
    const Wait wait = pollWait();
    if (wait.fd < 0) return;
    const auto left = std::max(std::chrono::nanoseconds(0), wait.until - std::chrono::steady_clock::now());
    const timespec limit{static_cast<time_t>(left.count() / 1'000'000'000), static_cast<long>(left.count() % 1'000'000'000)};
    pollfd ready{wait.fd, wait.events, 0};
    ::ppoll(&ready, 1, &limit, nullptr);
}

PollChanges HelperClient::poll(PollCalls calls, platform::ReplyDictionary& model, platform::ReplyDictionary& bluetooth,
                               platform::ReplyDictionary& sources) {
    beginPoll(calls);
    while (!processPoll()) waitPoll();
    return finishPoll(model, bluetooth, sources);
}

std::pair<CallResult, CallResult> HelperClient::callBoth() {
    platform::ReplyDictionary replies[2], sources;
    auto changes = poll({}, replies[0], replies[1], sources);
    const auto result = [&](CallChange& change, platform::ReplyDictionary& reply) -> CallResult {
        if (auto* failure = std::get_if<CallFailure>(&change)) return std::move(*failure);
        return std::move(reply);
    };
    return {result(changes.model, replies[0]), result(changes.bluetooth, replies[1])};
}

bool HelperClient::helperOnBus() {
    try {
        connect();
        auto proxy = sdbus::createProxy(*connection_, kBusName, kBusPath);
        auto call = proxy->createMethodCall(kBusName, "NameHasOwner");
        call << std::string(orrery::HelperBundleIdentifier);
        auto reply = proxy->callMethod(call, microseconds(timeout_));
        bool owned = false;
        reply >> owned;
        return owned;
    } catch (const sdbus::Error&) {
        disconnect();
        return false;
    }
}

std::string HelperClient::startHelper() {
    const std::string service(orrery::HelperBundleIdentifier);
    try {
        connect();
        auto proxy = sdbus::createProxy(*connection_, kBusName, kBusPath);
        auto call = proxy->createMethodCall(kBusName, "StartServiceByName");
        call << service << std::uint32_t{0};
        auto reply = proxy->callMethod(call, microseconds(kActivatingCallTimeout));
        return {};
    } catch (const sdbus::Error& e) {
        disconnect();
        if (isNotOnBus(e)) return "the helper (" + service + ") is not installed: the session bus cannot start it";
        return "the helper (" + service + ") did not start: " + e.getMessage();
    }
}

}  // namespace orrery::client
