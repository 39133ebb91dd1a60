// Calls arrive on the control connection's own thread; each is handed to the run loop and answered
// once the loop has run it, or with an error when the loop has not within kDeliveryLimit (it is
// ending).
#include "platform/sim/simulator_control.h"

#include <sdbus-c++/sdbus-c++.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>

#include "platform/linux/system/bus_thread.h"
#include "platform/sim/machine.h"

namespace orrery::sim {

namespace {

// Registers D-Bus methods that send simulated machine events or reload the machine file, and turns
// each outcome into a reply. The constructor binds every method name to an action through add and
// starts the bus thread only after registration is finished. The handler made by add posts the
// action to the run loop, then blocks the bus thread on a future. An action gives back nothing on
// success or a message, which becomes a D-Bus error.
constexpr auto kDeliveryLimit = std::chrono::seconds(10);
constexpr const char* kErrorName = "com.orrery.Simulator.Error";

class BusSimulatorControl final : public SimulatorControl {
public:
    BusSimulatorControl(std::unique_ptr<sdbus::IConnection> connection, platform::RunLoop& loop,
                        fakes::ManualEvents& events)
        : connection_(std::move(connection)), loop_(loop) {
        object_ = sdbus::createObject(*connection_, kSimulatorObjectPath);
        add("Sleep", [&events] { events.sendWillSleep(); return std::optional<std::string>(); });
        add("Wake", [&events] { events.sendDidWake(); return std::optional<std::string>(); });
        add("ConnectDevice", [&events] { events.sendDeviceConnected(); return std::optional<std::string>(); });
        add("PairDevice", [&events] { events.sendDevicePaired(); return std::optional<std::string>(); });
        add("ReloadMachine", [] { return reloadMachine(); });
        object_->finishRegistration();
        thread_.start(*connection_);
    }

    ~BusSimulatorControl() override {
        // Handlers run on this thread and use loop_, so it stops before the object goes.
        thread_.stop();
        object_.reset();
    }

private:
    // Runs on the loop's thread; a message when the call failed.
    using Action = std::function<std::optional<std::string>()>;

    void add(const char* method, Action action) {
        object_->registerMethod(kSimulatorInterface, method, "", "", [this, action](sdbus::MethodCall call) {
            // Shared with the posted task, which may run after the handler has timed out and left;
            // a promise on the handler's stack would be gone by then.
            auto done = std::make_shared<std::promise<std::optional<std::string>>>();
            auto result = done->get_future();
            loop_.post([done, action] { done->set_value(action()); });
            // Timing out does not withdraw the posted task.
            if (result.wait_for(kDeliveryLimit) != std::future_status::ready)
                throw sdbus::Error(kErrorName, "the helper's run loop did not take the event");
            if (auto failure = result.get()) throw sdbus::Error(kErrorName, *failure);
            call.createReply().send();
        });
    }

    static std::optional<std::string> reloadMachine() {
        auto loaded = loadProcessMachine();
        if (!loaded) return loaded.error();
        return std::nullopt;
    }

    std::unique_ptr<sdbus::IConnection> connection_;
    // Declared after connection_, so it is destroyed first even when the constructor throws and
    // the destructor body does not run.
    std::unique_ptr<sdbus::IObject> object_;
    platform::RunLoop& loop_;
    platform::BusThread thread_;
};

}  // namespace

std::unique_ptr<SimulatorControl> startSimulatorControl(platform::RunLoop& loop, fakes::ManualEvents& events) {
    try {
        // A failure to connect, claim the name or register the object ends in the catch below.
        return std::make_unique<BusSimulatorControl>(sdbus::createSessionBusConnection(kSimulatorBusName), loop,
                                                     events);
    } catch (const sdbus::Error&) {
        return nullptr;
    }
}

}  // namespace orrery::sim
