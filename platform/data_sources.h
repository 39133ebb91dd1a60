// What the platform can tell about each place the helper's data come from: whether it was found,
// what was found or what was looked for, and for a missing one what a person can do about it.
// The helper says these facts once at start and again when one changes (see helper/core/diagnostics.h).
//
// Probing is cheap and local (files, a socket opened and closed); it never waits on another
// process. BlueZ, which lives on the system bus, is reported by the helper's event source instead
// (HelperEvents::addBluezObserver) where the platform has a system bus.
#pragma once

#include <map>
#include <string>

namespace orrery::platform {

// Source names, as they appear in the diagnostics dictionary and on standard error.
inline constexpr const char* kSourceSMC = "smc";
inline constexpr const char* kSourceHID = "hid";
inline constexpr const char* kSourceBluez = "bluez";
inline constexpr const char* kSourceAAP = "aap";
inline constexpr const char* kSourceUsbmuxd = "usbmuxd";

struct SourceFact {
    bool found = false;
    // What was found ("applesmc driver, hwmon view"), or what was looked for.
    std::string detail;
    // For a missing source: what it means and what to do; empty for a found one.
    std::string fix;
    bool operator==(const SourceFact&) const = default;
};

using SourceFacts = std::map<std::string, SourceFact>;

// The sources of the platform the program was built with, as they are now. Call on the main thread.
SourceFacts probeDataSources();

}  // namespace orrery::platform
