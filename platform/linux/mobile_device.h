// The device framework of the real machine: phones reached through usbmuxd with libimobiledevice.
#pragma once

#include <memory>

#include "platform/mobile_device.h"

namespace orrery::platform {

std::unique_ptr<MobileDeviceFramework> makeLibimobiledeviceFramework();

}  // namespace orrery::platform
