// The memory and wake-up reference of the idle measurement: an sdbus-c++ service on the session bus
// with one method that returns nothing, and nothing else. SIGTERM ends it (default action).
#include <sdbus-c++/sdbus-c++.h>

int main() {
    auto connection = sdbus::createSessionBusConnection("com.orrery.IdleReference");
    auto object = sdbus::createObject(*connection, "/com/orrery/IdleReference");
    object->registerMethod("com.orrery.IdleReference", "empty", "", "", [](sdbus::MethodCall call) {
        auto reply = call.createReply();
        reply.send();
    });
    object->finishRegistration();
    connection->enterEventLoop();
    return 0;
}
