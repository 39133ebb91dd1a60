// A private D-Bus session bus for one test: started on construction, stopped on destruction.
#pragma once

#include <sys/types.h>

#include <string>

namespace orrery::test {

class PrivateBus {
public:
    // Starts `dbus-daemon --session`; throws std::runtime_error when it cannot.
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    [[nodiscard]] const std::string& address() const { return address_; }
    // Ends the bus daemon now, as when the session ends (every connection to it breaks).
    void stop();

private:
    pid_t pid_ = -1;
    std::string address_;
};

}  // namespace orrery::test
