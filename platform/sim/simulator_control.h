// The simulated machine's control object: lets a test or the demo, from outside the simulated
// helper's process, do what the real buses would do to a real helper.
//
// On the session bus as com.orrery.Simulator, object /com/orrery/Simulator, interface
// com.orrery.Simulator, methods without arguments: Sleep and Wake (the machine's will-sleep and
// did-wake), ConnectDevice and PairDevice (a Bluetooth device connected or paired), and
// ReloadMachine (reads ORRERY_SIM_MACHINE's file again: the controller and the HID services answer
// from it from their next connection on). Each event is delivered on the helper's run loop before
// the call returns, so a caller that has its reply knows the helper has seen it. A machine file
// that is refused leaves the machine as it was and the call fails with the loader's message.
//
// Present only in the simulated build. When the bus or the name cannot be had, there is no control
// object and the helper runs as it would otherwise.
#pragma once

#include <memory>

#include "platform/fakes/manual_events.h"
#include "platform/run_loop.h"

namespace orrery::sim {

inline constexpr const char* kSimulatorBusName = "com.orrery.Simulator";
inline constexpr const char* kSimulatorObjectPath = "/com/orrery/Simulator";
inline constexpr const char* kSimulatorInterface = "com.orrery.Simulator";

class SimulatorControl {
public:
    virtual ~SimulatorControl() = default;
};

// Publishes the control object, sending into `events`; null when it cannot be published. `loop` and
// `events` must outlive it.
std::unique_ptr<SimulatorControl> startSimulatorControl(platform::RunLoop& loop, fakes::ManualEvents& events);

}  // namespace orrery::sim
