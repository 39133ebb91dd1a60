// The helper's two data methods, and its account of its data sources, called over the session bus, for every program that reads the
// helper from outside (orrery-client, OrreryMonitor): one connection, opened on first use and again
// after it breaks, and each call bounded by a time-out.
//
// A call either gives the reply dictionary or says why not: the helper is neither on the bus nor
// startable by it, the bus or the helper did not answer in time or answered with an error, or the
// reply is not the two-level dictionary. Nothing is thrown to the caller. One HelperClient is used
// from one thread at a time.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "platform/ipc.h"
#include "platform/linux/system/dbus_reply.h"
#include "tools/client/client_output.h"

namespace sdbus {
class Error;
class IConnection;
class IProxy;
}

namespace orrery::client {

struct CallFailure {
    enum class Kind {
        // Nobody owns the helper's name and the bus has no activation file for it.
        NotOnBus,
        // The bus or the helper failed the call (time-out, start failure, another error).
        Unreachable,
        // The helper answered with something other than a{sa{sv}} of s, x, d or b values.
        BadReply,
    };
    Kind kind = Kind::Unreachable;
    std::string message;
};

using CallResult = std::variant<platform::ReplyDictionary, CallFailure>;
// A call read into the dictionary of the reply before it: how the reply differs, or why it failed.
using CallChange = std::variant<platform::ReplyChange, CallFailure>;

// The calls of one poll: both data methods, and the helper's sources when asked for.
struct PollCalls {
    // False after a failed poll: the bus is not to start the helper for these calls, and a helper
    // not on the bus fails them at once as NotOnBus ("the helper is not running").
    bool mayStartHelper = true;
    bool withSources = false;
};

struct PollChanges {
    CallChange model, bluetooth;
    // Absent when not asked for.
    std::optional<CallChange> sources;
};

// Time a call may take when it may start the helper: activation takes the helper's start-up,
// whose first collection runs before it answers.
inline constexpr std::chrono::milliseconds kActivatingCallTimeout{25'000};

class HelperClient {
public:
    // `busAddress` empty: the session bus of the environment.
    explicit HelperClient(std::chrono::milliseconds timeout = kActivatingCallTimeout, std::string busAddress = {});
    ~HelperClient();
    HelperClient(const HelperClient&) = delete;
    HelperClient& operator=(const HelperClient&) = delete;

    // getModelDatawithReply or getBTDataWithReply. The message lets the bus start the helper when it
    // is not running and its activation file is installed.
    CallResult call(Request request);
    // Both of them, sent together and answered together (the model's first): one wait for the
    // helper instead of two. Each has the failures of call(), and the time-out counts for both.
    std::pair<CallResult, CallResult> callBoth();

    // A poll's calls without waiting, for a program with an event loop of its own: beginPoll()
    // sends them; whenever the connection's descriptor is ready as pollWait() says, or its time has
    // come, processPoll() moves them on, until it returns true; then finishPoll() reads each reply
    // into the dictionary of the one before (see platform::readReplyDictionaryInto). The time-out
    // counts for all the calls; a call whose recipient left without answering is sent once more.
    // One poll at a time; beginPoll() while one is unfinished gives it up first.
    void beginPoll(PollCalls calls);
    struct Wait {
        int fd = -1;
        // POLLIN, with POLLOUT while sd-bus has bytes to write.
        short events = 0;
        std::chrono::steady_clock::time_point until;
    };
    [[nodiscard]] Wait pollWait() const;
    // Waits on the calling thread until pollWait()'s descriptor is ready or its time has come.
    void waitPoll() const;
    bool processPoll();
    PollChanges finishPoll(platform::ReplyDictionary& model, platform::ReplyDictionary& bluetooth,
                           platform::ReplyDictionary& sources);
    // Between polls: the descriptor of the open connection (-1 when none is open), and the reading
    // of what came on it (the bus's own messages: nothing is subscribed to, so they are dropped).
    // A caller that keeps watching the descriptor between polls calls processIdle() when it is
    // readable; false when the connection broke, closing it (the next poll opens another).
    [[nodiscard]] int connectionFd() const;
    bool processIdle();
    // All of that, waiting on the calling thread.
    PollChanges poll(PollCalls calls, platform::ReplyDictionary& model, platform::ReplyDictionary& bluetooth,
                     platform::ReplyDictionary& sources);

    // The helper's data sources (com.orrery.Diagnostics getSources), with the same failures.
    CallResult sources();

    // Whether the helper's name has an owner now; false when the bus cannot be asked. Never starts
    // the helper.
    bool helperOnBus();

    // Asks the bus to start the helper (StartServiceByName) and waits for the answer up to
    // kActivatingCallTimeout; an empty string when it runs, else the reason it does not.
    std::string startHelper();

private:
    struct Poll;

    void connect();
    // Closes the connection (the helper's object first); the next call opens another.
    void disconnect();
    // Sends call `i` of the poll; sd-bus's result.
    int send(Poll& poll, int i);
    CallResult callHelper(const char* interface, const char* method);
    // What a call that failed with `e` gives; the connection is opened again at the next call.
    CallFailure failed(const sdbus::Error& e);

    std::chrono::milliseconds timeout_;
    std::string busAddress_;

    std::unique_ptr<sdbus::IConnection> connection_;
    // The helper's object on that connection, made once.
    std::unique_ptr<sdbus::IProxy> helper_;
    // Reads each reply from its bytes.
    platform::ReplyReader reader_;
    // The poll in flight, between beginPoll() and finishPoll(); gone before the connection.
    std::unique_ptr<Poll> poll_;
};

// The D-Bus method name of a request.
const char* methodName(Request request);

}  // namespace orrery::client
