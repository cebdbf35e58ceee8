// The command lines of the container as they arrive, and the words of one
// line: separated by blanks; a word in double quotes may hold blanks, with
// \" and \\ inside. A line that does not parse (an open quote, a stray
// escape) yields no words and a reason.
#pragma once

#include <functional>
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

// Cuts the bytes of the input, as they arrive, into lines. A line longer
// than kMaxLine bytes is refused whole: reported once, and its bytes are
// dropped up to its line break, so that no part of it runs as a command.
// One reader; not thread-safe.
class LineSplitter {
public:
    static constexpr std::size_t kMaxLine = 65536;
    using Line = std::function<void(std::string line)>;
    using Refusal = std::function<void()>;

    // `line` gets each complete line (without its line break), `refused`
    // each over-long one, as soon as it passes the limit.
    void take(std::string_view bytes, const Line& line, const Refusal& refused);
    // The input ended: the last line when it had no line break (nothing
    // while an over-long one is being dropped).
    std::optional<std::string> finish();

private:
    std::string partial_;
    bool dropping_ = false;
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
