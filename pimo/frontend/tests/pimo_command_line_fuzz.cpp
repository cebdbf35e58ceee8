// The command line against any text a caller can give. An input is read
// twice: whole, as the command-line text; and split at line breaks into
// arguments, rebuilt into the text as the program rebuilds its arguments.
// Nothing may crash or read out of bounds; a refusal is one of the three
// codes; a rebuilt CONV_DL line gives its paths back unchanged (paths that
// the grammar can write: not empty, no double quote, not a bare option word).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "pimo/frontend/pimo_command_line.h"

namespace {

using namespace vemo::pimo;

int parse(const std::string& text, CPimoRunSettings& settings)
{
    const int rule = CheckStartupRule(text);
    const int code = rule != 0 ? rule : ParseCommandLine(text, settings);
    if (code != 0 && code != kBadFirstParameter && code != kBadFunction && code != kBadPort) {
        std::abort();
    }
    return code;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// A path the rebuilt text gives back: quoted (not one of the bare words),
// without a double quote, not empty.
bool writablePath(const std::string& word)
{
    return !word.empty() && word != "-LIST" && word != "-SPC" && word.find('"') == std::string::npos;
}

// A word the grammar reads as one blank token.
bool oneToken(const std::string& word)
{
    for (char c : word) {
        if (isBlank(c)) {
            return false;
        }
    }
    return !word.empty();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    CPimoRunSettings whole;
    parse(text, whole);

    std::vector<std::string> words;
    std::size_t start = 0;
    for (std::size_t at = 0; at <= text.size(); ++at) {
        if (at == text.size() || text[at] == '\n') {
            words.push_back(text.substr(start, at - start));
            start = at + 1;
        }
    }
    std::vector<const char*> arguments;
    for (const std::string& word : words) {
        if (word.find('\0') != std::string::npos) {
            return 0; // an argument cannot hold a NUL
        }
        arguments.push_back(word.c_str());
    }
    CPimoRunSettings rebuilt;
    const int code = parse(RebuildCommandLine(static_cast<int>(arguments.size()), arguments.data()), rebuilt);
    if (code == 0 && words.size() >= 5 && words[0] == "-LITE" && words[1] == "CONV_DL" && oneToken(words[2])
        && writablePath(words[3]) && writablePath(words[4])) {
        if (rebuilt.m_sPlainIni != words[3] || rebuilt.m_sScript != words[4]) {
            std::abort();
        }
    }
    return 0;
}
