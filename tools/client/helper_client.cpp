#include "tools/client/helper_client.h"

#include <sdbus-c++/sdbus-c++.h>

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

CallResult HelperClient::callHelper(const char* interface, const char* method) {
    const std::string service(orrery::HelperBundleIdentifier);
    try {
        connect();
        auto call = helper_->createMethodCall(interface, method);
        auto reply = helper_->callMethod(call, microseconds(timeout_));
        auto dictionary = reader_.read(reply);
        if (!dictionary)
            return CallFailure{CallFailure::Kind::BadReply,
                               "the helper's reply is not a{sa{sv}} with s, x, d or b values"};
        return std::move(*dictionary);
    } catch (const sdbus::Error& e) {
        // A broken connection is opened again at the next call.
        helper_.reset();
        connection_.reset();
        if (isNotOnBus(e))
            return CallFailure{CallFailure::Kind::NotOnBus,
                               "the helper (" + service + ") is not running on the session bus, and the bus cannot start it"};
        return CallFailure{CallFailure::Kind::Unreachable,
                           "cannot reach the helper (" + service + "): " + e.getName() + ": " + e.getMessage()};
    }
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
