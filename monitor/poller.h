// Polls the helper's two methods every few seconds through the client library, on the GUI
// thread's own event loop without ever waiting on it: the calls are sent, and the replies read
// when the bus connection's descriptor says they have come, each into the reply before it, so a
// poll whose keys and fields are the last one's allocates nothing. A helper that is slow, hung or
// gone never holds up the tray or the popup; every poll is bounded by kPollCallTimeout, and a poll
// never starts while one is unfinished.
//
// After a failed poll the next one does not let the bus start the helper (a helper not running
// is said so at once), so polling does not start it again and again; the popup's start button
// does that on request, through BusWorker; once the start has finished the helper is polled at
// once (after the poll still out, if one is). While the sensor reply is empty, the helper's data
// sources are asked once (again after a failed call), to say why: the poll that finds the reply
// empty is made again at once with them.
//
// BusWorker makes the calls that may take long and are rare (starting the helper through the bus,
// a desktop notice) on a thread of its own.
#pragma once

#include <QObject>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "monitor/core/monitor_state.h"
#include "tools/client/helper_client.h"

class QSocketNotifier;
class QTimer;

namespace orrery::monitor {

class DesktopNotifications;

inline constexpr std::chrono::milliseconds kPollCallTimeout{3000};
inline constexpr int kPollIntervalMs = 5000;

class Poller : public QObject {
    Q_OBJECT
public:
    // `busAddress` empty: the session bus of the environment.
    explicit Poller(std::string busAddress = {}, int intervalMs = kPollIntervalMs);
    ~Poller() override;

    // Polls and waits for the outcome on the calling thread (the one already begun, if any): for
    // tests and tools without an event loop.
    void pollAndWait();

public slots:
    // Starts the timer and polls at once.
    void start();
    // Begins a poll unless one is unfinished.
    void pollNow();
    // The helper was started (empty `problem`) or failed to start: polls at once.
    void helperStartFinished(const QString& problem);

signals:
    // Each poll's outcome, delivered directly: `polled` refers to the poller's replies and is
    // valid during the signal only.
    void polled(const orrery::monitor::PolledReplies& polled);

private:
    void begin();
    // Moves the poll on after its descriptor or its time came; finishes it when it is done.
    void step();
    void watch(const client::HelperClient::Wait& wait);
    void finish();

    int intervalMs_;
    client::HelperClient client_;
    QTimer* timer_ = nullptr;
    QTimer* deadline_ = nullptr;
    QSocketNotifier* readable_ = nullptr;
    QSocketNotifier* writable_ = nullptr;
    bool inFlight_ = false;
    bool askingSources_ = false;
    bool lastFailed_ = true;
    // The helper's start finished while a poll was out.
    bool pollAgain_ = false;
    // What the polls made again at once read and did not show, until a poll is shown.
    std::optional<platform::ReplyChange> unshownModel_, unshownBluetooth_;
    // The last replies, read into by each poll.
    platform::ReplyDictionary model_, bluetooth_, sourcesReply_;
    // The sources while the sensor reply stays empty.
    std::optional<platform::ReplyDictionary> sources_;
};

class BusWorker : public QObject {
    Q_OBJECT
public:
    explicit BusWorker(std::string busAddress = {});
    ~BusWorker() override;

public slots:
    void startHelper();
    void notify(const QString& summary, const QString& body);

signals:
    // Empty when the helper runs, else why it did not start.
    void helperStartFinished(const QString& problem);

private:
    std::string busAddress_;
    std::unique_ptr<client::HelperClient> client_;
    std::unique_ptr<DesktopNotifications> notifications_;
};

}  // namespace orrery::monitor
