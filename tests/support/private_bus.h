// A private D-Bus session bus for one test: started on construction, stopped on destruction.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>

#include "tests/support/temporary_folder.h"

namespace orrery::test {

class PrivateBus {
public:
    // Starts `dbus-daemon --session`; throws std::runtime_error when it cannot.
    PrivateBus();
    // The same with some of the session bus's limits changed, by name (`max_incoming_bytes`, …).
    explicit PrivateBus(const std::map<std::string, long>& limits);
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    [[nodiscard]] const std::string& address() const { return address_; }
    // The bus daemon's process (for a test that must hold it still a moment).
    [[nodiscard]] pid_t pid() const { return pid_; }
    // Ends the bus daemon now, as when the session ends (every connection to it breaks).
    void stop();

private:
    pid_t pid_ = -1;
    std::string address_;
    TemporaryFolder configuration_{"orrery-bus"};
};

}  // namespace orrery::test
