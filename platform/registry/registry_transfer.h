// Export of a settings tree to its text form and import of that form
// (the settings editor's export and import). An import is checked whole
// before anything is written, and each hive it touches is changed in one
// transaction: all of it or nothing. Thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "platform/registry/registry_text.h"
#include "platform/win32_types.h"

namespace vemo::platform {

// The key `path` under `root` (a full or abbreviated root name) with every
// value and subkey under it; `failure` says what failed.
LONG exportSettings(std::string_view root, std::string_view path, TextDocument& document, std::string& failure);
LONG importSettings(const TextDocument& document, std::string& failure);

} // namespace vemo::platform
