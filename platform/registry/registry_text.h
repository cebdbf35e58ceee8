// The text form of a settings tree that the settings editor exports and
// imports: a header line, then one block per key, keys in the order of
// their paths, values in their own order:
//
//   Vemo Settings 1
//
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Tessovar\Vemo\2.0\Server]
//   "Auto Server Shutdown"=dword:00000001
//   @="the default value"
//   "Trace"=expand:"%HOME%\\trace"
//   "Ports"=multi:"COM1","COM2"
//   "Blob"=hex:00,01,ff
//   "Odd"=hex(4):01,02
//
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Tessovar\Vemo\Run] volatile
//
// Strings escape \\ \" \n \r \t and other control bytes as \xHH. A value
// whose bytes the plain forms would not give back exactly (a string
// without its terminator, a DWORD of another size, an unknown type) is
// written as hex(type). For import also: "[-KEY]" deletes a key with its
// tree, "name"=- deletes a value, lines starting with ';' are comments,
// and HKLM, HKCU, HKCR abbreviate the roots. Plain data, no I/O.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/win32_types.h"

namespace vemo::platform {

struct TextValue {
    std::string name; // "" is the default value, written @
    bool remove = false;
    DWORD type = 0;
    std::string data; // the value's bytes
    bool operator==(const TextValue&) const = default;
};

struct TextKey {
    std::string root; // "HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER" or "HKEY_CLASSES_ROOT"
    std::string path; // below the root, components joined by '\'; may be empty
    bool remove = false;
    bool isVolatile = false;
    std::vector<TextValue> values;
    bool operator==(const TextKey&) const = default;
};

struct TextDocument {
    std::vector<TextKey> keys;
    bool operator==(const TextDocument&) const = default;
};

struct TextError {
    std::size_t line = 0;
    std::string message;
};

inline constexpr std::string_view kSettingsTextHeader = "Vemo Settings 1";

std::variant<TextDocument, TextError> parseSettingsText(std::string_view text);
std::string formatSettingsText(const TextDocument& document);
// One value's line as formatSettingsText writes it, without the newline.
std::string formatSettingsValue(const TextValue& value);

// The root's full name for a full or abbreviated one; empty when unknown.
std::string canonicalRootName(std::string_view name);

} // namespace vemo::platform
