// A fake AirPods-class headphone on socketpair(AF_UNIX, SOCK_SEQPACKET), which keeps frame
// boundaries as L2CAP does. It checks what the host sends (the handshake, then the two
// notification filters, then at most the filter again) and plays its script once the host is
// ready for battery frames. Its thread ends when the host closes the channel, or on destruction.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/bluez_profiler/aap_channel.h"

namespace orrery::bluez::test {

struct HeadphoneScript {
    std::vector<std::string> frames = {};  // sent after the host's handshake and both filters
    bool afterRefilter = false;       // ... and only once the host has sent the filter again
    bool hangUp = false;              // close the channel after the frames
    std::function<void()> beforeFrames = {};  // run on the headphone's thread before the frames
};

class FakeHeadphone {
public:
    explicit FakeHeadphone(HeadphoneScript script);
    ~FakeHeadphone();
    FakeHeadphone(const FakeHeadphone&) = delete;
    FakeHeadphone& operator=(const FakeHeadphone&) = delete;

    // The host's end, in the channel the real session uses; null after the first call.
    std::unique_ptr<AapChannel> takeChannel();

    // What the host sent, and the first thing it sent that a headphone would not expect (empty:
    // nothing). Complete once the host has closed its end.
    std::vector<std::string> hostFrames();
    std::string protocolError();
    // Waits (up to a few seconds) until the channel has closed, from either end.
    bool waitUntilEnded();

private:
    void serve(HeadphoneScript script);

    int hostFd_ = -1;
    int deviceFd_ = -1;
    std::unique_ptr<AapChannel> hostChannel_;
    std::mutex mutex_;
    std::vector<std::string> hostFrames_;
    std::string protocolError_;
    bool hostClosed_ = false;
    std::thread thread_;  // last: it uses the members above
};

}  // namespace orrery::bluez::test
