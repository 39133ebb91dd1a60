// Waiting until a service owns its name on a bus, instead of guessing how long it takes to start.
#pragma once

#include <sdbus-c++/sdbus-c++.h>

#include <string>

#include "tests/support/wait.h"

namespace orrery::test {

// True once `name` has an owner on `bus`; false after `seconds`.
inline bool waitForBusName(sdbus::IConnection& bus, const std::string& name, double seconds = 20.0) {
    auto dbus = sdbus::createProxy(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus");
    return waitUntil(
        [&] {
            bool owned = false;
            dbus->callMethod("NameHasOwner").onInterface("org.freedesktop.DBus").withArguments(name).storeResultsTo(owned);
            return owned;
        },
        seconds, std::chrono::milliseconds(10));
}

}  // namespace orrery::test
