// The helper's service on D-Bus: the well-known name, the object /com/orrery/OrrerySMCHelper with
// interface com.orrery.ORYXPCRequestData, and its two methods, each returning a{sa{sv}}; and on the
// same object the interface com.orrery.Diagnostics with getSources, returning a{sa{sv}} too, served
// in the same queue as the data requests.
//
// A client connection is one bus peer (unique name): its exported object is created on its first
// call and dropped when the peer leaves the bus. Calls run on the connection's own thread;
// unknown methods and calls with arguments are answered with D-Bus errors by sd-bus itself.
//
// Calls are read as they come and answered one client at a time in turn, so a client that pipelines
// thousands of calls delays the others by a few answers, not by its whole pile. A client may have
// 256 calls waiting; calls past that are answered at once with
// org.freedesktop.DBus.Error.LimitsExceeded, as the bus answers a connection with too many pending,
// and while it is being refused its waiting calls are answered at most once per 100 ms. Calls that
// ask for no reply are not run.
//
// A reply given as a snapshot is marshalled once per snapshot; later replies with it are sent from
// that encoding, byte for byte what sd-bus would send (see cached_replies.h).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/ipc.h"

namespace sdbus {
class IConnection;
}

namespace orrery::platform {

inline constexpr const char* kServiceObjectPath = "/com/orrery/OrrerySMCHelper";
inline constexpr const char* kServiceInterface = "com.orrery.ORYXPCRequestData";
inline constexpr const char* kDiagnosticsInterface = "com.orrery.Diagnostics";
inline constexpr const char* kGetSourcesMethod = "getSources";

// A listener on an existing connection that already owns (or will own) the service name. Used by
// makeServiceListener and by tests on a private bus.
// `busLost` is called once, on the bus thread, when the connection breaks.
std::unique_ptr<IpcListener> makeDbusListener(std::unique_ptr<sdbus::IConnection> connection,
                                              std::function<void(const std::string&)> busLost = {});

}  // namespace orrery::platform
