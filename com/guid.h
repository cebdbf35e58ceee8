// GUID, the 128-bit identity of every class and interface, with its text
// form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" as the settings store and
// the logs carry it. Plain value type; every function is thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "com/hresult.h"
#include "platform/hex_digit.h"

struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};

using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using LPGUID = GUID*;
using LPCLSID = CLSID*;
using LPIID = IID*;

constexpr bool IsEqualGUID(REFGUID a, REFGUID b)
{
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) {
        return false;
    }
    for (int i = 0; i < 8; ++i) {
        if (a.Data4[i] != b.Data4[i]) {
            return false;
        }
    }
    return true;
}
constexpr bool IsEqualIID(REFIID a, REFIID b)
{
    return IsEqualGUID(a, b);
}
constexpr bool IsEqualCLSID(REFCLSID a, REFCLSID b)
{
    return IsEqualGUID(a, b);
}
constexpr bool operator==(REFGUID a, REFGUID b)
{
    return IsEqualGUID(a, b);
}

inline constexpr GUID GUID_NULL{};
inline constexpr IID IID_NULL{};
inline constexpr CLSID CLSID_NULL{};

// Text forms of the Win32 shape. Strings are UTF-8; StringFromCLSID and
// StringFromIID hand out task memory that the caller frees with
// CoTaskMemFree.
using OLECHAR = char;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;

// Writes the braced text and its terminator; returns the characters
// written with the terminator (39), or 0 when `max` is too small.
int StringFromGUID2(REFGUID guid, LPOLESTR text, int max);
HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text);
HRESULT StringFromIID(REFIID iid, LPOLESTR* text);
// Braced text only (a null text gives IID_NULL); E_INVALIDARG when malformed.
HRESULT IIDFromString(LPCOLESTR text, LPIID iid);

namespace vemo::com {

namespace detail {

// Reads `digits` hex digits at `text[at]`; false on any other character.
constexpr bool readHex(std::string_view text, std::size_t at, int digits, std::uint64_t& value)
{
    value = 0;
    for (int i = 0; i < digits; ++i) {
        const int digit = platform::hexDigitValue(text[at + static_cast<std::size_t>(i)]);
        if (digit < 0) {
            return false;
        }
        value = (value << 4) | static_cast<std::uint64_t>(digit);
    }
    return true;
}

} // namespace detail

// Parses "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", with or without braces;
// hex digits in either case. Nothing else is accepted.
constexpr std::optional<GUID> parseGuid(std::string_view text)
{
    if (text.size() == 38) {
        if (text.front() != '{' || text.back() != '}') {
            return std::nullopt;
        }
        text = text.substr(1, 36);
    }
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') {
        return std::nullopt;
    }
    GUID guid{};
    std::uint64_t value = 0;
    if (!detail::readHex(text, 0, 8, value)) {
        return std::nullopt;
    }
    guid.Data1 = static_cast<std::uint32_t>(value);
    if (!detail::readHex(text, 9, 4, value)) {
        return std::nullopt;
    }
    guid.Data2 = static_cast<std::uint16_t>(value);
    if (!detail::readHex(text, 14, 4, value)) {
        return std::nullopt;
    }
    guid.Data3 = static_cast<std::uint16_t>(value);
    constexpr std::size_t kByteAt[8] = {19, 21, 24, 26, 28, 30, 32, 34};
    for (int i = 0; i < 8; ++i) {
        if (!detail::readHex(text, kByteAt[i], 2, value)) {
            return std::nullopt;
        }
        guid.Data4[i] = static_cast<std::uint8_t>(value);
    }
    return guid;
}

// A GUID from a literal, checked while compiling:
//   inline constexpr CLSID CLSID_Widget = makeGuid("73E704B0-EED3-11D3-A096-00805F9B0C38");
consteval GUID makeGuid(std::string_view text)
{
    const auto guid = parseGuid(text);
    if (!guid) {
        throw std::invalid_argument("malformed GUID literal");
    }
    return *guid;
}

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hex.
std::string formatGuid(REFGUID guid);

// The tag that interface ids are looked up by; see VEMO_DEFINE_IID.
template <class Interface> struct InterfaceTag {
};

} // namespace vemo::com

template <> struct std::hash<GUID> {
    std::size_t operator()(const GUID& guid) const noexcept;
};
