// Batteries of Bluetooth HID devices (Magic Mouse, Keyboard, Trackpad and others) as the kernel's
// HID driver reports them: a power supply named hid-<address>-battery, where the address is the
// device's, in lower case with colons; newer kernels may append -<report id>.
//
// The parsers are pure and refuse anything else; the reader gives what it could read and skips an
// entry it cannot (absent tree, unreadable or out-of-range capacity).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace orrery::bluez {

// The Bluetooth address ("aa:bb:cc:dd:ee:ff") of a HID battery's power-supply name, or absent when
// the name is not one.
std::optional<std::string> hidBatteryAddress(std::string_view powerSupplyName);

// A `capacity` file's percentage (0-100, one trailing newline allowed), or absent.
std::optional<std::uint8_t> parseCapacity(std::string_view text);

// Address (lower case with colons) to capacity for every HID battery under `powerSupplyRoot`
// (/sys/class/power_supply on a real machine). A device with several batteries gives the one whose
// name sorts first.
std::map<std::string, std::uint8_t> readHidBatteries(const std::filesystem::path& powerSupplyRoot);

}  // namespace orrery::bluez
