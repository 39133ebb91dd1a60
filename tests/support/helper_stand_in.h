// A service under the helper's name, path and interface that answers its methods as a test says:
// for clients tested without the helper (odd replies, silence, names the helper would never have).
#pragma once

#include <sdbus-c++/sdbus-c++.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/settings.h"
#include "platform/linux/system/dbus_listener.h"
#include "platform/linux/system/dbus_reply.h"

namespace orrery::test {

class HelperStandIn {
public:
    using Answer = std::function<void(sdbus::MethodCall)>;
    struct Method {
        std::string name;
        std::string output;  // the reply's signature (sd-bus holds a reply to it)
        Answer answer;
        std::string interface = platform::kServiceInterface;
    };

    HelperStandIn(const std::string& address, std::vector<Method> methods)
        : connection_(sdbus::createSessionBusConnectionWithAddress(address)) {
        connection_->requestName(std::string(HelperBundleIdentifier));
        object_ = sdbus::createObject(*connection_, platform::kServiceObjectPath);
        for (auto& m : methods) object_->registerMethod(m.interface, m.name, "", m.output, std::move(m.answer));
        object_->finishRegistration();
        connection_->enterEventLoopAsync();
    }
    ~HelperStandIn() { connection_->leaveEventLoop(); }
    HelperStandIn(const HelperStandIn&) = delete;
    HelperStandIn& operator=(const HelperStandIn&) = delete;

    // Answers `call` with `reply`.
    static void answer(const sdbus::MethodCall& call, const platform::ReplyDictionary& reply) {
        auto message = call.createReply();
        platform::appendReplyDictionary(message, reply);
        message.send();
    }

    // Both data methods, answered with these dictionaries.
    static std::vector<Method> replying(platform::ReplyDictionary model, platform::ReplyDictionary bluetooth) {
        std::vector<Method> methods;
        for (auto [name, reply] : {std::pair{"getModelDatawithReply", std::move(model)},
                                   std::pair{"getBTDataWithReply", std::move(bluetooth)}})
            methods.push_back({name, platform::kReplySignature, [reply](sdbus::MethodCall call) { answer(call, reply); }});
        return methods;
    }

private:
    std::unique_ptr<sdbus::IConnection> connection_;
    std::unique_ptr<sdbus::IObject> object_;
};

}  // namespace orrery::test
