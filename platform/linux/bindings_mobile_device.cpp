// The real machine's mobile-device framework (libimobiledevice), bound apart from the other
// factories of bindings.cpp: only a program that asks for it (the watch reporter) links this unit,
// and with it libimobiledevice and the TLS libraries it loads. The helper, which never opens a
// device, then starts without mapping and relocating them.
#include "platform/linux/mobile_device.h"
#include "platform/mobile_device.h"

namespace orrery::platform {

std::unique_ptr<MobileDeviceFramework> makeMobileDeviceFramework() { return makeLibimobiledeviceFramework(); }

}  // namespace orrery::platform
