#include "tools/client/helper_client.h"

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

void HelperClient::connect() {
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

// One of callBoth's calls: its reply (a reference held) once it has come, the helper's answer or an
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
// reaches callBoth, whose calls have no time-out in sd-bus).
bool recipientLeft(sd_bus_message* reply) {
    return sd_bus_message_is_method_error(reply, "org.freedesktop.DBus.Error.NoReply") > 0;
}

}  // namespace

CallFailure HelperClient::failed(const sdbus::Error& e) {
    // A broken connection is opened again at the next call.
    helper_.reset();
    connection_.reset();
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

std::pair<CallResult, CallResult> HelperClient::callBoth() {
    // What went wrong is turned into failures only once the calls are gone: sdbus-c++'s messages
    // release themselves through their connection, which a failure closes.
    std::optional<sdbus::Error> errors[2];
    CallResult results[2];
    try {
        connect();
        // A call whose recipient left without answering it (a helper that ended or crashed with the
        // calls sent to it) is sent once more: to a name without an owner now, which the bus answers
        // by starting the helper where it can, as it does any call.
        sdbus::MethodCall calls[2];
        Pending pending[2];
        // Released first, whichever way this ends: no reply is kept for a call given up.
        struct Slots {
            sd_bus_slot* of[2] = {nullptr, nullptr};
            ~Slots() {
                for (sd_bus_slot* slot : of) sd_bus_slot_unref(slot);
            }
        } slots;
        bool resent[2] = {false, false};
        sd_bus* bus = nullptr;
        const auto send = [&](int i) {
            calls[i] = helper_->createMethodCall(platform::kServiceInterface,
                                                 methodName(i == 0 ? Request::Model : Request::Bluetooth));
            sd_bus_message* call = platform::rawMessage(calls[i]);
            bus = sd_bus_message_get_bus(call);
            slots.of[i] = sd_bus_slot_unref(slots.of[i]);
            // No time-out of sd-bus's own: the one below bounds both calls.
            return sd_bus_call_async(bus, &slots.of[i], call, keepReply, &pending[i], UINT64_MAX);
        };
        int r = 0;
        for (int i = 0; i < 2 && r >= 0; ++i) r = send(i);
        const auto deadline = std::chrono::steady_clock::now() + timeout_;
        while (r >= 0) {
            for (int i = 0; i < 2 && r >= 0; ++i)
                if (pending[i].reply != nullptr && !resent[i] && recipientLeft(pending[i].reply)) {
                    resent[i] = true;
                    pending[i].reply = sd_bus_message_unref(pending[i].reply);
                    r = send(i);
                }
            if (r < 0 || (pending[0].reply != nullptr && pending[1].reply != nullptr)) break;
            r = sd_bus_process(bus, nullptr);
            if (r != 0) continue;
            const auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                r = -ETIMEDOUT;
                break;
            }
            r = sd_bus_wait(bus, static_cast<std::uint64_t>(left.count()));
        }
        for (int i = 0; i < 2; ++i) {
            if (r == -ETIMEDOUT && pending[i].reply == nullptr)
                errors[i].emplace("org.freedesktop.DBus.Error.Timeout", "Connection timed out");
            else if (r < 0 && r != -ETIMEDOUT)
                errors[i].emplace("org.freedesktop.DBus.Error.Disconnected", std::strerror(-r));
            else if (const sd_bus_error* e = sd_bus_message_get_error(pending[i].reply); e != nullptr)
                errors[i].emplace(e->name != nullptr ? e->name : "org.freedesktop.DBus.Error.Failed",
                                  e->message != nullptr ? e->message : "");
            else if (auto dictionary = reader_.read(pending[i].reply))
                results[i] = std::move(*dictionary);
            else
                results[i] = kBadReply;
        }
    } catch (const sdbus::Error& e) {
        errors[0] = errors[1] = e;
    }
    for (int i = 0; i < 2; ++i)
        if (errors[i]) results[i] = failed(*errors[i]);
    return {std::move(results[0]), std::move(results[1])};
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
        helper_.reset();
        connection_.reset();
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
        helper_.reset();
        connection_.reset();
        if (isNotOnBus(e)) return "the helper (" + service + ") is not installed: the session bus cannot start it";
        return "the helper (" + service + ") did not start: " + e.getMessage();
    }
}

}  // namespace orrery::client
