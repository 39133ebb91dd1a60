// The real machine's mobile-device framework (libimobiledevice), bound apart from the other
// factories of bindings.cpp, in a library of its own (orrery_platform_linux_mobile_device): only the
// watch reporter links it, and with it libimobiledevice and the TLS libraries it loads. The helper,
// which never opens a device, neither needs nor maps them.
#include "platform/linux/mobile_device.h"
#include "platform/mobile_device.h"

namespace orrery::platform {

std::unique_ptr<MobileDeviceFramework> makeMobileDeviceFramework() { return makeLibimobiledeviceFramework(); }

}  // namespace orrery::platform
