// Formatting of format texts that come from outside (a phone's debug
// messages, recorded logs): the text is never handed to printf. Integer and
// character conversions are expanded from the given 32-bit arguments, in
// order; every other conversion (%s, %n, %p, floating point, '*' widths,
// anything unknown) is copied literally, so a phone's text cannot make us
// read or write memory. Pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vemo::client {

// The most characters a formatted text may have; the rest is cut.
inline constexpr std::size_t kMaxFormattedText = 4096;
// Widths and precisions above this are not expanded (printed literally).
inline constexpr int kMaxFieldWidth = 255;

// Expands %d %i %u %o %x %X %c (with flags, width, precision and the length
// modifiers hh, h, l, ll, j, z, t, L, I32, I64) and %%. Each conversion takes
// the next argument, 0 once they run out. A conversion copied literally still
// takes the argument slots it would have taken on the phone (one for %s, %n,
// %p and %c-like ones, two for floating point), so the ones after it line up.
// Character conversions show control characters as '.'.
std::string formatPhoneText(std::string_view format, std::span<const std::uint32_t> arguments);

} // namespace vemo::client
