// One short AAP session per headphone to learn its left, right and case levels, all headphones at
// once.
//
// A session sends the handshake and the notification filter, and nothing else (nothing that
// changes a setting); it waits for the first valid battery frame, re-sends the filter once when
// none has come, and gives up at its bound. It stops at once when the device hangs up, sends a
// Disconnect frame or refuses the handshake. Every failure is an outcome without levels, never an
// exception, and never a wait past the bound.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tools/bluez_profiler/aap_battery.h"
#include "tools/bluez_profiler/aap_channel.h"

namespace orrery::bluez {

struct AapTimings {
    // Without a battery frame this long after the filter, the filter is sent once more.
    std::chrono::milliseconds refilterAfter{1500};
    // The whole session, connection included.
    std::chrono::milliseconds bound{4000};
};

struct AapOutcome {
    enum class End { Battery, ConnectFailed, SendFailed, Refused, Disconnected, Closed, TimedOut };
    End end = End::TimedOut;
    std::optional<AapBatteries> batteries;  // only when end is Battery
};

// The session over an open channel; the channel is closed on return.
AapOutcome runAapSession(AapChannel& channel, Deadline deadline, const AapTimings& timings);

// One session per address, in parallel; returns when the last has ended, at most about
// `timings.bound` after the call. Keyed by the addresses given.
std::map<std::string, AapOutcome> readAapBatteries(const std::vector<std::string>& addresses,
                                                  const AapChannelFactory& openChannel, const AapTimings& timings);

}  // namespace orrery::bluez
