// The running helper's watch battery reader: on the main run loop, with the reporter from the
// helper's own bundle and the shared group container. Apart so that tests never build it.
#include "common/settings.h"
#include "helper/bluetooth/ory_bluetooth_apple_watch.h"
#include "platform/bundle.h"
#include "platform/containers.h"

namespace orrery {

namespace {
std::optional<std::filesystem::path> helperResources() {
    if (auto bundle = platform::mainBundle()) return bundle->resourcesPath();
    return std::nullopt;
}
}  // namespace

ORYBluetoothAppleWatch& ORYBluetoothAppleWatch::shared() {
    static ORYBluetoothAppleWatch instance(platform::mainRunLoop(), platform::workspaceEvents(),
                                           platform::appLauncher(), helperResources(),
                                           platform::groupContainerURL(SharedGroupIdentifier));
    return instance;
}

}  // namespace orrery
