// How the helper is put together: which collaborators each process-wide object is built on, and in
// which order they come to life. One place, read by the program's entry and by the test of the
// start-up order.
//
// Nothing is built by installHelperInstances itself; it installs the factories that the `shared()`
// accessors use on first use. Asking for ORYSMCHelperServer::shared() then creates the server,
// whose first refresh creates, in this order, the sensor collector (with the SMC connection), the
// Bluetooth monitor (which starts its first profiler run) and the watch battery reader (which
// launches the reporter).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "helper/bluetooth/ory_bluetooth_sys_profile.h"

namespace orrery::platform {
class AppLauncher;
class BluetoothEvents;
class HIDEventSystem;
class KernelValues;
class RunLoop;
class SMCUserClient;
class WorkspaceEvents;
}  // namespace orrery::platform

namespace orrery {

// The platform services the helper's objects are built on. References must outlive the objects,
// which live until the process ends.
struct HelperPlatform {
    platform::RunLoop& loop;
    platform::WorkspaceEvents& workspace;
    platform::BluetoothEvents& bluetooth;
    platform::AppLauncher& launcher;
    std::function<std::unique_ptr<platform::SMCUserClient>()> makeSMCUserClient;
    std::function<std::unique_ptr<platform::HIDEventSystem>()> makeHIDEventSystem;
    std::function<std::unique_ptr<platform::KernelValues>()> makeKernelValues;
    // Starts one profiler run (see TQBluetoothSysProfile).
    ORYBluetoothSysProfile::ProfilerRun profilerRun;
    // The helper bundle's resources folder, where the reporter lies; absent outside a bundle.
    std::optional<std::filesystem::path> helperResources;
    // The shared group container, where the reporter leaves its file; absent when there is none.
    std::optional<std::filesystem::path> container;
    // Creates the container where it is missing; run before each launch of the reporter.
    std::function<void()> provisionContainer;
};

// Installs the factories of SMC, helper::SensorCollector, ORYBluetoothSysProfile,
// ORYBluetoothAppleWatch and ORYSMCHelperServer. Call once, on the main thread, before the first
// `shared()`.
void installHelperInstances(HelperPlatform platform);

}  // namespace orrery
