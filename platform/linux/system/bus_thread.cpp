#include "platform/linux/system/bus_thread.h"

#include <sdbus-c++/sdbus-c++.h>

namespace orrery::platform {

BusThread::~BusThread() { stop(); }

void BusThread::start(sdbus::IConnection& connection, Lost lost) {
    connection_ = &connection;
    thread_ = std::thread([&connection, lost = std::move(lost)] {
        try {
            connection.enterEventLoop();
        } catch (const sdbus::Error& e) {
            if (lost) lost(e.getMessage());
        }
    });
}

void BusThread::stop() {
    if (!thread_.joinable()) return;
    try {
        connection_->leaveEventLoop();
    } catch (const sdbus::Error&) {
        // The loop has ended already (the connection broke).
    }
    thread_.join();
}

}  // namespace orrery::platform
