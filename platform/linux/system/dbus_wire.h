// The dbus1 wire format, as far as this code writes or reads it itself: a fixed 16-byte start (byte
// order, type, flags, version, body size, serial, header fields size), the header fields, padding to
// 8, then the body. Every number is in the byte order the first byte names, and every value is
// aligned to its size counted from the start of the message.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace orrery::platform::wire {

inline constexpr std::size_t kFixedHeader = 16;
inline constexpr char kLittleEndian = 'l';
inline constexpr char kBigEndian = 'B';
inline constexpr char kNativeOrder = std::endian::native == std::endian::little ? kLittleEndian : kBigEndian;
// The longest array D-Bus carries, in bytes.
inline constexpr std::uint32_t kMaxArrayBytes = 64u << 20;

constexpr std::size_t align(std::size_t n, std::size_t to) { return (n + to - 1) & ~(to - 1); }

// Whether numbers in a message whose first byte is `order` need their bytes swapped here.
constexpr bool swapped(char order) { return order != kNativeOrder; }

inline std::uint32_t u32(const char* at, bool swap) {
    std::uint32_t value = 0;
    std::memcpy(&value, at, sizeof value);
    return swap ? __builtin_bswap32(value) : value;
}

inline std::uint64_t u64(const char* at, bool swap) {
    std::uint64_t value = 0;
    std::memcpy(&value, at, sizeof value);
    return swap ? __builtin_bswap64(value) : value;
}

// From a message's fixed start (at least kFixedHeader bytes): the size of its body, and where the
// body starts.
inline std::uint32_t bodySize(std::string_view message) { return u32(message.data() + 4, swapped(message[0])); }
inline std::size_t bodyOffset(std::string_view message) {
    return align(kFixedHeader + u32(message.data() + 12, swapped(message[0])), 8);
}

}  // namespace orrery::platform::wire
