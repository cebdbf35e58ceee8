// What the script module's readers of ini files share: a line's blanks
// trimmed, and the piece a long line is read in. Constant data and pure
// functions, for any thread.
#pragma once

#include <cstddef>
#include <string>

namespace vemo::pimo {

// The line reader's piece: a longer line is read as several.
inline constexpr std::size_t kLinePiece = 1023;

// `text` without its leading and trailing blanks (spaces, tabs, CR, LF).
inline std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return "";
    }
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

} // namespace vemo::pimo
