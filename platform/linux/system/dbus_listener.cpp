#include "platform/linux/system/dbus_listener.h"

#include "platform/linux/system/bus_thread.h"
#include "platform/linux/system/cached_replies.h"
#include "platform/linux/system/dbus_reply.h"
#include "platform/linux/system/fair_queue.h"

#include <sdbus-c++/sdbus-c++.h>

#include <chrono>
#include <optional>
#include <unordered_map>

namespace orrery::platform {

namespace {


class DbusPeerConnection final : public IpcConnection {
public:
    void setExportedObject(std::shared_ptr<ORYXPCRequestData> object) override { object_ = std::move(object); }
    void resume() override { resumed_ = true; }

    [[nodiscard]] std::shared_ptr<ORYXPCRequestData> serving() const { return resumed_ ? object_ : nullptr; }

private:
    std::shared_ptr<ORYXPCRequestData> object_;
    bool resumed_ = false;
};

// A request read and not yet answered.
struct WaitingCall {
    sdbus::MethodCall call;
    std::shared_ptr<ORYXPCRequestData> object;
    void (*request)(ORYXPCRequestData&, const ReplyBlock&);
};

class DbusListener final : public IpcListener {
public:
    // Requests one client may have waiting, and all clients together. A client that calls in turn
    // has one; past the bound a client is piling up calls without waiting for their answers, and
    // what it adds is refused at once, as the bus refuses a connection with too many calls pending.
    static constexpr std::size_t kWaitingPerClient = 256;
    static constexpr std::size_t kWaitingInAll = 8192;
    // A client refused within this time is served at most once per this time (see FairQueue): a
    // client that never reads its answers is sent at most 10 full answers a second.
    static constexpr std::chrono::milliseconds kHoldBack{100};
    static constexpr const char* kUnencodableReply = "the reply holds a value D-Bus cannot carry";

    DbusListener(std::unique_ptr<sdbus::IConnection> connection, BusThread::Lost busLost)
        : connection_(std::move(connection)), busLost_(std::move(busLost)) {
        object_ = sdbus::createObject(*connection_, kServiceObjectPath);
        object_->registerMethod(kServiceInterface, "getModelDatawithReply", "", kReplySignature,
                                [this](sdbus::MethodCall call) {
                                    keep(std::move(call), [](ORYXPCRequestData& o, const ReplyBlock& r) {
                                        o.getModelDatawithReply(r);
                                    });
                                });
        object_->registerMethod(kServiceInterface, "getBTDataWithReply", "", kReplySignature,
                                [this](sdbus::MethodCall call) {
                                    keep(std::move(call), [](ORYXPCRequestData& o, const ReplyBlock& r) {
                                        o.getBTDataWithReply(r);
                                    });
                                });
        object_->registerMethod(kDiagnosticsInterface, kGetSourcesMethod, "", kReplySignature,
                                [this](sdbus::MethodCall call) {
                                    keep(std::move(call), [](ORYXPCRequestData& o, const ReplyBlock& r) {
                                        if (auto* diagnostics = dynamic_cast<ORYDiagnostics*>(&o))
                                            diagnostics->getSources(r);
                                        else
                                            r({});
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
        thread_.start(*connection_, busLost_, [this] { return serveRound(); });
    }

private:
    // On reading a request: refused peers get their error now; accepted requests wait their turn.
    void keep(sdbus::MethodCall call, void (*request)(ORYXPCRequestData&, const ReplyBlock&)) {
        // Both methods only read: a call that asks for no reply has nothing to do.
        if (call.doesntExpectReply()) return;
        std::string sender = call.getSender();
        DbusPeerConnection* peer = peerFor(sender);
        auto object = peer ? peer->serving() : nullptr;
        if (object == nullptr) return refuse(call, "org.freedesktop.DBus.Error.AccessDenied", "Connection refused");
        WaitingCall waiting{std::move(call), std::move(object), request};
        // A refused call is left in `waiting`. The refusal goes without a text: it must cost the
        // bus fewer bytes than the call it answers (about 110 against 170), or a client piling up
        // calls without reading their answers makes the bus queue answers faster than it passes
        // them on, ahead of every other client's.
        if (!waiting_.push(sender, std::move(waiting), FairQueue<WaitingCall>::Clock::now()))
            refuse(waiting.call, "org.freedesktop.DBus.Error.LimitsExceeded", "");
    }

    // Answers with an error, without throwing: a flooding client's surplus is refused by the
    // thousand, and unwinding an exception costs more than the rest of the refusal.
    static void refuse(const sdbus::MethodCall& call, const char* name, const char* message) {
        try {
            call.createErrorReply(sdbus::Error(name, message)).send();
        } catch (const sdbus::Error&) {
            // The client has left.
        }
    }

    // One waiting request of each client that has any and is not held back, in turn.
    BusThread::Round serveRound() {
        const auto now = FairQueue<WaitingCall>::Clock::now();
        BusThread::Round round;
        for (std::size_t turns = waiting_.clientsWaiting(); turns > 0; --turns) {
            // Part of a reply still waits for the socket: nothing more goes out until it has.
            if (thread_.holdsUnsent()) break;
            auto next = waiting_.pop(now);
            if (!next) break;
            answer(*next);
            round.answered = true;
        }
        round.more = round.answered && waiting_.size() > 0;
        round.heldUntil = waiting_.nextServable(now);
        return round;
    }

    // A reply with a snapshot whose body is kept goes out from it; any other is marshalled and
    // sent the normal way, and its body kept when it has a snapshot.
    void answer(WaitingCall& waiting) {
        struct Answer {
            DbusListener* listener;
            WaitingCall* waiting;
            bool replied = false;
        } state{this, &waiting};
        // One pointer: the block holds it without allocating.
        waiting.request(*waiting.object, ReplyBlock([s = &state](const ReplyDictionary& dictionary,
                                                                 const ReplySnapshot* snapshot) {
            if (s->replied) return;  // a reply is sent once
            s->replied = true;
            s->listener->reply(s->waiting->call, dictionary, snapshot);
        }));
    }

    void reply(const sdbus::MethodCall& call, const ReplyDictionary& dictionary, const ReplySnapshot* snapshot) {
        if (snapshot != nullptr && cached_.send(call, *snapshot)) return;
        std::optional<sdbus::MethodReply> reply;
        try {
            reply = call.createReply();
            appendReplyDictionary(*reply, dictionary);
        } catch (const sdbus::Error&) {
            // A value the bus cannot carry (text that is not valid for D-Bus, say) fails the
            // whole message: the client gets an error at once rather than waiting for its
            // time-out, and every call is still answered once.
            refuse(call, "org.freedesktop.DBus.Error.Failed", kUnencodableReply);
            return;
        }
        try {
            reply->send();
        } catch (const sdbus::Error&) {
            // The client left before its reply: nothing to do for anyone else.
        }
        if (snapshot != nullptr) cached_.keep(*snapshot, *reply);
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
        if (!newOwner.empty()) return;
        peers_.erase(name);
        waiting_.drop(name);
    }

    std::unique_ptr<sdbus::IConnection> connection_;
    BusThread::Lost busLost_;
    BusThread thread_;
    CachedReplies cached_{thread_};  // on the bus thread
    std::unique_ptr<sdbus::IObject> object_;
    sdbus::Slot departures_;
    IpcListenerDelegate* delegate_ = nullptr;
    bool resumed_ = false;
    // Touched only on the bus thread once resumed.
    std::unordered_map<std::string, std::unique_ptr<DbusPeerConnection>> peers_;
    FairQueue<WaitingCall> waiting_{kWaitingPerClient, kWaitingInAll, kHoldBack};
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
