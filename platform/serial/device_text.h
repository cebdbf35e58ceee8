// Texts that come from devices (descriptions, serial numbers, instance
// names) made safe to keep and show: bounded, without control characters.
// They are data only, never a format string or a path. Thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vemo::platform {

// The most a device text keeps: 255 bytes, so it fits a 256-byte buffer
// with its terminator.
inline constexpr std::size_t kDeviceTextBytes = 255;
// The most an instance text keeps (the phone scan compares 12 characters).
inline constexpr std::size_t kInstanceTextChars = 12;

// Control characters become '?'; a longer text is cut at a character
// boundary within `limit` bytes.
std::string boundedDeviceText(std::string_view text, std::size_t limit = kDeviceTextBytes);
// A USB device's sysfs name as the phone's instance text: kept when it has
// at most 12 characters, else "~" and 11 hexadecimal digits of its FNV-1a
// hash, so two long names never fold into one text by cutting.
std::string deviceInstanceText(std::string_view sysName);

} // namespace vemo::platform
