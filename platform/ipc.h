// The helper's service as its clients see it: one listener under the helper's name, and per client
// connection one exported object that answers the two requests of the ORYXPCRequestData protocol.
//
// Each request is answered exactly once, by calling its reply with one dictionary: outer string
// keys, each value an entry of string keys and typed values. The transport copies the dictionary
// into its message, so a reply never shares state with the data it was built from.
#pragma once

#include <concepts>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "common/expected.h"
#include "common/value.h"

namespace orrery::platform {

// The dictionary of one reply. Both replies have this two-level shape.
using ReplyDictionary = std::map<std::string, EntryMap>;
// A reply dictionary that never changes once made, shared by everyone who answers with it (the
// helper's cache makes one per refresh).
using ReplySnapshot = std::shared_ptr<const ReplyDictionary>;

// Called once per request with the reply: a dictionary, which the transport reads during the call
// only, or a snapshot, which it may also keep what it made of (its encoding) for as long as the
// snapshot lives, to answer later requests with the same snapshot from that.
class ReplyBlock {
public:
    // What the transport is given: the dictionary, and the snapshot it is, when it is one.
    using Receive = std::function<void(const ReplyDictionary&, const ReplySnapshot*)>;

    explicit ReplyBlock(Receive receive) : receive_(std::move(receive)) {}
    // A block that only reads the dictionary.
    template <typename F>
        requires(!std::is_same_v<std::remove_cvref_t<F>, ReplyBlock> &&
                 std::is_invocable_v<F&, const ReplyDictionary&>)
    ReplyBlock(F&& receive)
        : receive_([f = std::forward<F>(receive)](const ReplyDictionary& d, const ReplySnapshot*) mutable { f(d); }) {}

    void operator()(const ReplyDictionary& dictionary) const { receive_(dictionary, nullptr); }
    // A template only so that `reply({})` still means the empty dictionary. No snapshot is the
    // empty dictionary too.
    template <std::same_as<ReplySnapshot> Snapshot>
    void operator()(const Snapshot& snapshot) const {
        if (snapshot == nullptr) return receive_(ReplyDictionary{}, nullptr);
        receive_(*snapshot, &snapshot);
    }

private:
    Receive receive_;
};

// The protocol of the exported object. The selector spellings (a lower-case "with" in the first,
// an upper-case one in the second) are what clients call.
class ORYXPCRequestData {
public:
    virtual ~ORYXPCRequestData() = default;
    virtual void getModelDatawithReply(const ReplyBlock& reply) = 0;
    virtual void getBTDataWithReply(const ReplyBlock& reply) = 0;
};

// The second protocol of the exported object, on its own interface: what the helper found of its
// data sources (see helper/core/diagnostics.h for the dictionary). An exported object that does not
// implement it answers with the empty dictionary.
class ORYDiagnostics {
public:
    virtual ~ORYDiagnostics() = default;
    virtual void getSources(const ReplyBlock& reply) = 0;
};

// One client of the service.
class IpcConnection {
public:
    virtual ~IpcConnection() = default;
    virtual void setExportedObject(std::shared_ptr<ORYXPCRequestData> object) = 0;
    // Starts delivering the client's requests to the exported object.
    virtual void resume() = 0;
};

class IpcListenerDelegate {
public:
    virtual ~IpcListenerDelegate() = default;
    // Offered each new connection before its first request is delivered; false refuses it.
    virtual bool shouldAcceptNewConnection(IpcConnection& connection) = 0;
};

class IpcListener {
public:
    virtual ~IpcListener() = default;
    // The delegate must outlive the listener.
    virtual void setDelegate(IpcListenerDelegate* delegate) = 0;
    // Starts accepting connections.
    virtual void resume() = 0;
};

// The listener for the service `serviceName` on the platform the program was built with. The
// reason when the service cannot be published (no bus, or the name is taken). `busLost` is called
// once, on another thread, with the reason, when the bus goes away for good (the session ends).
Expected<std::unique_ptr<IpcListener>> makeServiceListener(const std::string& serviceName,
                                                           std::function<void(const std::string&)> busLost = {});

}  // namespace orrery::platform
