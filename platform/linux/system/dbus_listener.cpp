#include "platform/linux/system/dbus_listener.h"

#include "platform/linux/system/bus_thread.h"
#include "platform/linux/system/dbus_reply.h"

#include <sdbus-c++/sdbus-c++.h>

#include <unordered_map>

namespace orrery::platform {

namespace {


class DbusPeerConnection final : public IpcConnection {
public:
    void setExportedObject(std::shared_ptr<ORYXPCRequestData> object) override { object_ = std::move(object); }
    void resume() override { resumed_ = true; }

    [[nodiscard]] ORYXPCRequestData* serving() const { return resumed_ ? object_.get() : nullptr; }

private:
    std::shared_ptr<ORYXPCRequestData> object_;
    bool resumed_ = false;
};

class DbusListener final : public IpcListener {
public:
    DbusListener(std::unique_ptr<sdbus::IConnection> connection, BusThread::Lost busLost)
        : connection_(std::move(connection)), busLost_(std::move(busLost)) {
        object_ = sdbus::createObject(*connection_, kServiceObjectPath);
        object_->registerMethod(kServiceInterface, "getModelDatawithReply", "", kReplySignature,
                                [this](sdbus::MethodCall call) {
                                    serve(call, [](ORYXPCRequestData& o, const ReplyBlock& r) {
                                        o.getModelDatawithReply(r);
                                    });
                                });
        object_->registerMethod(kServiceInterface, "getBTDataWithReply", "", kReplySignature,
                                [this](sdbus::MethodCall call) {
                                    serve(call, [](ORYXPCRequestData& o, const ReplyBlock& r) {
                                        o.getBTDataWithReply(r);
                                    });
                                });
    }

    ~DbusListener() override {
        // Stop the bus thread before the objects its handlers use go away.
        thread_.stop();
        departures_.reset();
        object_.reset();
    }

    void setDelegate(IpcListenerDelegate* delegate) override { delegate_ = delegate; }

    void resume() override {
        if (resumed_) return;
        resumed_ = true;
        departures_ = connection_->addMatch(
            "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
            "member='NameOwnerChanged',path='/org/freedesktop/DBus'",
            [this](sdbus::Message& signal) { onNameOwnerChanged(signal); });
        object_->finishRegistration();
        thread_.start(*connection_, busLost_);
    }

private:
    template <typename Request>
    void serve(sdbus::MethodCall& call, Request request) {
        DbusPeerConnection* peer = peerFor(call.getSender());
        ORYXPCRequestData* object = peer ? peer->serving() : nullptr;
        if (object == nullptr) throw sdbus::Error("org.freedesktop.DBus.Error.AccessDenied", "Connection refused");
        bool replied = false;
        request(*object, [&](const ReplyDictionary& dictionary) {
            if (replied) return;  // a reply is sent once
            replied = true;
            auto reply = call.createReply();
            appendReplyDictionary(reply, dictionary);
            try {
                reply.send();
            } catch (const sdbus::Error&) {
                // The client left before its reply: nothing to do for anyone else.
            }
        });
    }

    DbusPeerConnection* peerFor(const std::string& sender) {
        auto it = peers_.find(sender);
        if (it != peers_.end()) return it->second.get();
        auto peer = std::make_unique<DbusPeerConnection>();
        if (delegate_ == nullptr || !delegate_->shouldAcceptNewConnection(*peer)) return nullptr;
        return peers_.emplace(sender, std::move(peer)).first->second.get();
    }

    void onNameOwnerChanged(sdbus::Message& signal) {
        std::string name, oldOwner, newOwner;
        try {
            signal >> name >> oldOwner >> newOwner;
        } catch (const sdbus::Error&) {
            return;
        }
        if (newOwner.empty()) peers_.erase(name);
    }

    std::unique_ptr<sdbus::IConnection> connection_;
    BusThread::Lost busLost_;
    BusThread thread_;
    std::unique_ptr<sdbus::IObject> object_;
    sdbus::Slot departures_;
    IpcListenerDelegate* delegate_ = nullptr;
    bool resumed_ = false;
    // Touched only on the bus thread once resumed.
    std::unordered_map<std::string, std::unique_ptr<DbusPeerConnection>> peers_;
};

}  // namespace

std::unique_ptr<IpcListener> makeDbusListener(std::unique_ptr<sdbus::IConnection> connection,
                                              std::function<void(const std::string&)> busLost) {
    return std::make_unique<DbusListener>(std::move(connection), std::move(busLost));
}

Expected<std::unique_ptr<IpcListener>> makeServiceListener(const std::string& serviceName,
                                                           std::function<void(const std::string&)> busLost) {
    try {
        return makeDbusListener(sdbus::createSessionBusConnection(serviceName), std::move(busLost));
    } catch (const sdbus::Error& e) {
        // "File exists" from the name request means another process owns the name.
        const std::string reason = e.getName() == "org.freedesktop.DBus.Error.FileExists" ||
                                           e.getMessage().find("File exists") != std::string::npos
                                       ? "another process already owns that name"
                                       : e.getMessage();
        return unexpected("cannot publish the service \"" + serviceName + "\" on the session bus: " + reason);
    }
}

}  // namespace orrery::platform
