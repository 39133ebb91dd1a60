#include "monitor/poller.h"

#include <QTimer>

#include "monitor/desktop_notifications.h"

namespace orrery::monitor {

Poller::Poller(std::string busAddress, int intervalMs) : busAddress_(std::move(busAddress)), intervalMs_(intervalMs) {
    qRegisterMetaType<orrery::monitor::SharedPollOutcome>();
}

Poller::~Poller() = default;

PollOutcome Poller::pollOnce() {
    if (!client_) client_ = std::make_unique<client::HelperClient>(kPollCallTimeout, busAddress_);
    if (lastFailed_ && !client_->helperOnBus()) {
        const client::CallFailure absent{client::CallFailure::Kind::NotOnBus, "the helper is not running"};
        return {absent, absent};
    }
    auto replies = client_->callBoth();
    PollOutcome outcome{std::move(replies.first), std::move(replies.second), std::nullopt};
    lastFailed_ = std::holds_alternative<client::CallFailure>(outcome.model) &&
                  std::holds_alternative<client::CallFailure>(outcome.bluetooth);
    const auto* model = std::get_if<platform::ReplyDictionary>(&outcome.model);
    if (model == nullptr || !model->empty()) {
        sources_.reset();
        return outcome;
    }
    if (!sources_) {
        // A helper without the diagnostics interface counts as one that lists no source.
        auto sources = client_->sources();
        auto* listed = std::get_if<platform::ReplyDictionary>(&sources);
        sources_ = listed ? std::move(*listed) : platform::ReplyDictionary{};
    }
    outcome.sources = sources_;
    return outcome;
}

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

void Poller::pollNow() { emit polled(std::make_shared<const PollOutcome>(pollOnce())); }

void Poller::startHelper() {
    if (!client_) client_ = std::make_unique<client::HelperClient>(kPollCallTimeout, busAddress_);
    const std::string problem = client_->startHelper();
    emit helperStartFinished(QString::fromStdString(problem));
    lastFailed_ = !problem.empty();
    pollNow();
}

void Poller::notify(const QString& summary, const QString& body) {
    if (!notifications_) notifications_ = std::make_unique<DesktopNotifications>(busAddress_);
    notifications_->notify(summary.toStdString(), body.toStdString());
}

}  // namespace orrery::monitor
