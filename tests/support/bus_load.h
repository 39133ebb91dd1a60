// Load on a D-Bus service from outside, made the way clients make it, and what it costs the serving
// process in memory. Shared by the flood test and the load benchmark. Every client here has its own
// connection (plain sd-bus, so the client itself costs little next to what it measures).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace orrery::test {

// Where the calls go: a method without arguments of one object.
struct BusMethod {
    std::string address;  // the bus
    std::string destination;
    std::string path;
    std::string interface;
    std::string member;
};

struct CallTimes {
    std::vector<double> milliseconds;  // one per answered call, in call order
    int errors = 0;                    // error replies, timeouts, broken connections
    // The q-quantile (0..1) of the answered calls' times; 0 when none was answered.
    [[nodiscard]] double quantile(double q) const;
    void add(const CallTimes& other);
};

// One client making `calls` calls, one after another, each waiting for its reply up to `timeout`.
CallTimes callInTurn(const BusMethod& method, int calls, std::chrono::milliseconds timeout);

// One client calling in turn (each call waits up to `timeout`) until `stop` is set, at least
// `atLeast` calls, pausing `pause` between calls.
CallTimes callUntil(const BusMethod& method, const std::atomic<bool>& stop, int atLeast,
                    std::chrono::milliseconds pause, std::chrono::milliseconds timeout);

// Whether a flooding client's calls ask for replies. Calls that ask none are the cheaper flood: the
// bus keeps no record of them and the service sends nothing back. Calls that ask one and are never
// read are the harder one: the bus tracks every call until its reply comes.
enum class Replies { Wanted, NotWanted };

// One client sending `calls` calls on one connection without ever reading a reply, as fast as the
// bus takes them, then leaving the bus once it has taken them all. Returns false when it could not
// connect or send, or the bus had not taken them all within minutes.
bool floodWithoutReading(const BusMethod& method, int calls, Replies replies);

// What a client that pipelined its calls got back.
struct PipelinedReplies {
    int answered = 0;
    std::map<std::string, int> errors;  // by D-Bus error name
    int unanswered = 0;                 // no reply before the time-out
};

// One client that sends all its calls on one connection, reads nothing while other things happen,
// and only then reads its replies.
class Pipeline {
public:
    explicit Pipeline(const BusMethod& method);
    ~Pipeline();
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    // Sends `calls` calls and waits until the bus has taken them all. False when it could not.
    bool send(int calls);
    // Reads the replies to every call sent, waiting up to `timeout` in all.
    PipelinedReplies collect(std::chrono::milliseconds timeout);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The resident set of process `pid` in KiB, now and at its peak since resetPeakResident (or since
// it started); -1 when it cannot be read.
long residentKiB(pid_t pid);
long peakResidentKiB(pid_t pid);
// Starts the peak over from the current resident set (a process of the same user).
bool resetPeakResident(pid_t pid);

}  // namespace orrery::test
