/*
 * Connects clients to a delegate in-process and turns each reply into a returned value. connect()
 * offers the delegate a new connection, on which it can set the exported object and call resume().
 * Requests reach that object only when the connection is both accepted and resumed, and they run
 * to the end on the caller's thread.
 */
#include "platform/fakes/in_process_listener.h"

namespace orrery::fakes {

class InProcessClient::Connection final : public platform::IpcConnection {
public:
    void setExportedObject(std::shared_ptr<platform::ORYXPCRequestData> object) override { object_ = std::move(object); }
    void resume() override { resumed_ = true; }
    std::shared_ptr<platform::ORYXPCRequestData> object_;
    bool resumed_ = false;
    bool accepted_ = false;
};

InProcessClient InProcessListener::connect() {
    InProcessClient client;
    client.connection_ = std::make_shared<InProcessClient::Connection>();
    // Without a resumed listener and a delegate nobody is asked: accepted_ stays false and the
    // client's requests come back absent.
    if (resumed_ && delegate_ != nullptr)
        client.connection_->accepted_ = delegate_->shouldAcceptNewConnection(*client.connection_);
    return client;
}

namespace {
template <typename Call>
std::optional<platform::ReplyDictionary> request(platform::ORYXPCRequestData* object, int& replies, Call call) {
    if (object == nullptr) return std::nullopt;
    std::optional<platform::ReplyDictionary> received;
    // The block refers to locals, so the object must call it before returning. A second call would
    // add to the count again and replace the first dictionary.
    call(*object, [&](const platform::ReplyDictionary& d) {
        ++replies;
        received = d;  // a copy, as the transport makes
    });
    return received;
}
}  // namespace

platform::ORYXPCRequestData* InProcessClient::exportedObject() const {
    return connection_->accepted_ && connection_->resumed_ ? connection_->object_.get() : nullptr;
}

std::optional<platform::ReplyDictionary> InProcessClient::getModelDatawithReply() {
    return request(exportedObject(), replies_,
                   [](platform::ORYXPCRequestData& o, const platform::ReplyBlock& r) { o.getModelDatawithReply(r); });
}

std::optional<platform::ReplyDictionary> InProcessClient::getBTDataWithReply() {
    return request(exportedObject(), replies_,
                   [](platform::ORYXPCRequestData& o, const platform::ReplyBlock& r) { o.getBTDataWithReply(r); });
}

}  // namespace orrery::fakes
