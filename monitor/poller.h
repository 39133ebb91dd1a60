// Polls the helper's two methods every few seconds on a thread of its own, through the client
// library, and hands each outcome to the GUI thread as a queued signal: a helper that is slow,
// hung or gone never holds up the tray or the popup. Every call is bounded by kPollCallTimeout.
//
// Both calls of a poll are sent together. After a failed poll the next one first asks the bus
// whether the helper's name has an owner, so polling does not start the helper again and again; the
// popup's start button does that on request. While the sensor reply is empty, the helper's data
// sources are asked once (again after a failed call), to say why. Desktop notices are sent from the
// same thread.
#pragma once

#include <QObject>
#include <QString>
#include <chrono>
#include <memory>
#include <string>

#include "monitor/core/monitor_state.h"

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

    // One poll, on the calling thread.
    PollOutcome pollOnce();

public slots:
    // Starts the timer (on the thread the poller lives on) and polls at once.
    void start();
    void pollNow();
    void startHelper();
    void notify(const QString& summary, const QString& body);

signals:
    void polled(const orrery::monitor::SharedPollOutcome& outcome);
    // Empty when the helper runs, else why it did not start.
    void helperStartFinished(const QString& problem);

private:
    std::string busAddress_;
    int intervalMs_;
    std::unique_ptr<client::HelperClient> client_;
    std::unique_ptr<DesktopNotifications> notifications_;
    QTimer* timer_ = nullptr;
    bool lastFailed_ = true;
    // The sources while the sensor reply stays empty.
    std::optional<platform::ReplyDictionary> sources_;
};

}  // namespace orrery::monitor

Q_DECLARE_METATYPE(orrery::monitor::SharedPollOutcome)
