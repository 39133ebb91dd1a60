// The key under which both Bluetooth sources file a device: its address in lower case with every
// ":" replaced by "-", so one device reported by both sources has one key.
#pragma once
#include <string>
#include <string_view>

namespace orrery {
std::string deviceKey(std::string_view bluetoothAddress);

// Whether `text` is a Bluetooth device address as BlueZ writes one: six pairs of hexadecimal
// digits joined by ":".
bool isBluetoothAddress(std::string_view text);
}
