// The words of one command line of the container: separated by blanks; a
// word in double quotes may hold blanks, with \" and \\ inside. A line
// that does not parse (an open quote, a stray escape) yields no words and
// a reason.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "com/hresult.h"

namespace vemo::controls::host {

struct Word {
    std::string text;
    bool quoted = false;
};

// The words of `line`; none and `why` set when it does not parse.
std::optional<std::vector<Word>> splitCommand(std::string_view line, std::string& why);

// A word as the lines print it: quoted (with escapes) when it holds a
// blank, a quote, a backslash or nothing.
std::string quoteWord(std::string_view text);

// A result as the lines print it: eight upper-case hex digits.
std::string hex(HRESULT hr);

// A word that is a whole decimal number; none for anything else.
std::optional<long> number(const std::string& text);

} // namespace vemo::controls::host
