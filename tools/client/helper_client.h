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

    // The helper's data sources (com.orrery.Diagnostics getSources), with the same failures.
    CallResult sources();

    // Whether the helper's name has an owner now; false when the bus cannot be asked. Never starts
    // the helper.
    bool helperOnBus();

    // Asks the bus to start the helper (StartServiceByName) and waits for the answer up to
    // kActivatingCallTimeout; an empty string when it runs, else the reason it does not.
    std::string startHelper();

private:
    void connect();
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
};

// The D-Bus method name of a request.
const char* methodName(Request request);

}  // namespace orrery::client
