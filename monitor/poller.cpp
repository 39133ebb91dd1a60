#include "monitor/poller.h"

#include <poll.h>

#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <utility>

#include "monitor/desktop_notifications.h"

namespace orrery::monitor {

namespace {

// A reply read by a poll that is not shown and the one read by the next poll stand, for whoever
// saw neither, for one change from the reply last shown: the larger (None, Values, Shape). A call
// that failed left its reply as it was, so what was not shown waits for the next one read.
void carry(std::optional<platform::ReplyChange>& unshown, client::CallChange& change, bool shown) {
    auto* read = std::get_if<platform::ReplyChange>(&change);
    if (read == nullptr) return;
    if (unshown) *read = std::max(*read, *unshown);
    if (shown)
        unshown.reset();
    else
        unshown = *read;
}

}  // namespace

Poller::Poller(std::string busAddress, int intervalMs) : intervalMs_(intervalMs), client_(kPollCallTimeout, std::move(busAddress)) {}

Poller::~Poller() = default;

void Poller::start() {
    if (!timer_) {
        timer_ = new QTimer(this);
        timer_->setInterval(intervalMs_);
        // Coarse: a poll a little late costs nothing and lets the system batch wake-ups.
        timer_->setTimerType(Qt::CoarseTimer);
        connect(timer_, &QTimer::timeout, this, &Poller::pollNow);
    }
    timer_->start();
    pollNow();
}

void Poller::pollNow() {
    if (!inFlight_) begin();
}

void Poller::helperStartFinished(const QString& problem) {
    lastFailed_ = !problem.isEmpty();
    // A poll still out was sent before the start finished: it is made again as soon as it ends.
    if (inFlight_)
        pollAgain_ = true;
    else
        begin();
}

void Poller::begin() {
    inFlight_ = true;
    client_.beginPoll({.mayStartHelper = !lastFailed_, .withSources = askingSources_});
    step();
}

void Poller::step() {
    if (!inFlight_) {
        // Between polls the descriptor stays watched: enabling and disabling a notifier wakes the
        // loop up each time. Whatever the bus sent meanwhile is read, or the closed connection left.
        if (!client_.processIdle() && readable_ != nullptr) readable_->setEnabled(false);
        return;
    }
    if (client_.processPoll()) {
        finish();
        return;
    }
    watch(client_.pollWait());
}

void Poller::watch(const client::HelperClient::Wait& wait) {
    if (readable_ == nullptr || readable_->socket() != wait.fd) {
        // Later: this may run in one of their own signals.
        if (readable_ != nullptr) {
            readable_->setEnabled(false);
            writable_->setEnabled(false);
            readable_->deleteLater();
            writable_->deleteLater();
        }
        readable_ = new QSocketNotifier(wait.fd, QSocketNotifier::Read, this);
        writable_ = new QSocketNotifier(wait.fd, QSocketNotifier::Write, this);
        connect(readable_, &QSocketNotifier::activated, this, &Poller::step);
        connect(writable_, &QSocketNotifier::activated, this, &Poller::step);
    }
    readable_->setEnabled(true);
    writable_->setEnabled((wait.events & POLLOUT) != 0);
    if (!deadline_) {
        deadline_ = new QTimer(this);
        deadline_->setSingleShot(true);
        connect(deadline_, &QTimer::timeout, this, &Poller::step);
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(wait.until - std::chrono::steady_clock::now());
    deadline_->start(static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count())));
}

void Poller::pollAndWait() {
    if (!inFlight_) begin();
    while (inFlight_) {
        client_.waitPoll();
        step();
    }
}

void Poller::finish() {
    inFlight_ = false;
    if (deadline_) deadline_->stop();
    auto changes = client_.finishPoll(model_, bluetooth_, sourcesReply_);
    if (readable_ != nullptr) {
        writable_->setEnabled(false);
        // Kept watched while the connection stays open (see step()).
        if (client_.connectionFd() != readable_->socket()) readable_->setEnabled(false);
    }
    lastFailed_ = std::holds_alternative<client::CallFailure>(changes.model) &&
                  std::holds_alternative<client::CallFailure>(changes.bluetooth);
    if (changes.sources) {
        // A helper without the diagnostics interface counts as one that lists no source.
        askingSources_ = false;
        sources_ = std::holds_alternative<client::CallFailure>(*changes.sources) ? platform::ReplyDictionary{} : sourcesReply_;
    }
    const bool noSensors = std::holds_alternative<platform::ReplyChange>(changes.model) && model_.empty();
    // Made again at once, this outcome not shown: with the sources, when the sensors are gone and
    // the sources not yet asked; and when the helper's start finished while the poll was out.
    bool again = std::exchange(pollAgain_, false);
    if (!noSensors) {
        sources_.reset();
    } else if (!sources_) {
        askingSources_ = true;
        again = true;
    }
    carry(unshownModel_, changes.model, !again);
    carry(unshownBluetooth_, changes.bluetooth, !again);
    if (again) {
        begin();
        return;
    }
    emit polled(PolledReplies{std::move(changes.model), std::move(changes.bluetooth), model_, bluetooth_, sources_});
}

BusWorker::BusWorker(std::string busAddress) : busAddress_(std::move(busAddress)) {}

BusWorker::~BusWorker() = default;

void BusWorker::startHelper() {
    if (!client_) client_ = std::make_unique<client::HelperClient>(client::kActivatingCallTimeout, busAddress_);
    emit helperStartFinished(QString::fromStdString(client_->startHelper()));
}

void BusWorker::notify(const QString& summary, const QString& body) {
    if (!notifications_) notifications_ = std::make_unique<DesktopNotifications>(busAddress_);
    notifications_->notify(summary.toStdString(), body.toStdString());
}

}  // namespace orrery::monitor
