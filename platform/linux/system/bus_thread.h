// The thread that serves one D-Bus connection, in place of sdbus-c++'s own asynchronous event loop,
// whose thread ends the whole process when the connection breaks (the bus daemon exits or
// restarts). Here a broken connection ends only this thread, and `lost` is told why, once, on that
// thread; what follows is the owner's choice.
#pragma once

#include <functional>
#include <string>
#include <thread>

namespace sdbus {
class IConnection;
}

namespace orrery::platform {

class BusThread {
public:
    using Lost = std::function<void(const std::string& reason)>;
    BusThread() = default;
    // Stops the thread (see stop()).
    ~BusThread();
    BusThread(const BusThread&) = delete;
    BusThread& operator=(const BusThread&) = delete;

    // Serves `connection` until stop() or until it breaks. `connection` must outlive the thread.
    void start(sdbus::IConnection& connection, Lost lost = {});
    // Makes the loop return and waits for the thread; nothing it serves runs afterwards.
    void stop();

private:
    sdbus::IConnection* connection_ = nullptr;
    std::thread thread_;
};

}  // namespace orrery::platform
