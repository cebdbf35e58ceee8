// Internal to the hive: SQL text with "{db}" standing for the database
// ("main" or the attached "vol") that a statement works on.
#pragma once

#include <string>
#include <string_view>

namespace vemo::platform {

std::string withDatabase(std::string_view text, const char* database);

} // namespace vemo::platform
