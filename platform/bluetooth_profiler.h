// Where the program that prints the Bluetooth report lives. The report has the profiler's JSON
// shape ({"SPBluetoothDataType": [{"device_connected": [{name: {properties}}]}]}) and the program is
// run with the arguments "SPBluetoothDataType" and "-json".
#pragma once

#include <filesystem>
#include <optional>

#include "platform/bundle.h"

namespace orrery::platform {

// The profiler of the platform the program was built with: a program of ours installed in the
// helper bundle's Contents/MacOS folder. Absent when the running program is not inside a bundle.
std::optional<std::filesystem::path> bluetoothProfilerPath();

// File names of the two profilers inside Contents/MacOS.
inline constexpr const char* kBluezProfilerName = "ORYBluetoothProfiler";
inline constexpr const char* kSimProfilerName = "ORYSimBluetoothProfiler";

// Contents/MacOS/`name` of the main bundle.
inline std::optional<std::filesystem::path> programInMainBundle(const char* name) {
    auto bundle = mainBundle();
    if (!bundle) return std::nullopt;
    return bundle->bundlePath() / "Contents" / "MacOS" / name;
}

}  // namespace orrery::platform
