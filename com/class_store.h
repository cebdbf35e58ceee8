// Reading and writing the class keys of the settings store
// (HKEY_CLASSES_ROOT): the class id's keys with its server, the ProgID
// keys with their class id and current version. Stateless; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "com/guid.h"

namespace vemo::com::class_store {

// The default value of HKEY_CLASSES_ROOT\`path`, when it is a string.
std::optional<std::string> readDefault(const std::string& path);
// Makes HKEY_CLASSES_ROOT\`path` when it is missing and, when `text` is
// given, sets its string value `name` (null: the default value).
LONG writeValue(const std::string& path, const char* name, const char* text);

// The class id registered under a ProgID (following CurVer when the
// ProgID is version-independent and names no class of its own).
std::optional<CLSID> classOfProgId(std::string_view progId);
// The ProgID registered for a class id.
std::optional<std::string> progIdOfClass(REFCLSID clsid);
// The module registered under CLSID\{...}\InprocServer32.
std::optional<std::string> inprocServerOf(REFCLSID clsid);
// The program registered under CLSID\{...}\LocalServer32.
std::optional<std::string> localServerOf(REFCLSID clsid);

} // namespace vemo::com::class_store
