// The helper's service without a bus, for unit tests: clients connect in-process and each request
// returns a deep copy of the reply, as a transport would deliver it.
#pragma once

#include <memory>
#include <optional>

#include "platform/ipc.h"

namespace orrery::fakes {

class InProcessListener;

// One client connection. Requests run on the calling thread.
class InProcessClient {
public:
    // Absent when the connection was refused or not resumed, or the reply was never sent.
    std::optional<platform::ReplyDictionary> getModelDatawithReply();
    std::optional<platform::ReplyDictionary> getBTDataWithReply();
    // The object exported for this client (null when refused): lets tests compare clients.
    [[nodiscard]] platform::ORYXPCRequestData* exportedObject() const;
    // Counts of reply-block calls seen over this client's requests.
    [[nodiscard]] int repliesSent() const { return replies_; }

private:
    friend class InProcessListener;
    class Connection;
    std::shared_ptr<Connection> connection_;
    int replies_ = 0;
};

class InProcessListener final : public platform::IpcListener {
public:
    void setDelegate(platform::IpcListenerDelegate* delegate) override { delegate_ = delegate; }
    void resume() override { resumed_ = true; }
    // A new connection, offered to the delegate; refused while the listener is not resumed.
    InProcessClient connect();

private:
    platform::IpcListenerDelegate* delegate_ = nullptr;
    bool resumed_ = false;
};

}  // namespace orrery::fakes
