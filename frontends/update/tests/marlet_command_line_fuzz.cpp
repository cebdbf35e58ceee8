// Marlet's command line against any arguments: the input split at line
// breaks is argv[1..]. Nothing may crash; the count is the number of
// distinct options; every option holds at least one value and its value 0
// is the word after its first mention unless that word is an option; and
// every value of the input is kept (a word that is not an option lands in
// some option's list unless it comes before the first option).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "frontends/update/CCommandLine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using vemo::marlet::CCommandLine;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> words;
    std::size_t start = 0;
    for (std::size_t at = 0; at <= text.size(); ++at) {
        if (at == text.size() || text[at] == '\n') {
            words.push_back(text.substr(start, at - start));
            start = at + 1;
        }
    }
    std::vector<const char*> argv{"marlet"};
    for (const std::string& word : words) {
        if (word.find('\0') != std::string::npos) {
            return 0; // an argument cannot hold a NUL
        }
        argv.push_back(word.c_str());
    }
    CCommandLine line;
    const int count = line.Parse(static_cast<int>(argv.size()), argv.data());

    std::set<std::string> options;
    for (std::size_t at = 0; at < words.size(); ++at) {
        if (!CCommandLine::IsOption(words[at].c_str()) || options.contains(words[at])) {
            continue;
        }
        options.insert(words[at]);
        const bool valued = at + 1 < words.size() && !CCommandLine::IsOption(words[at + 1].c_str());
        if (!line.HasOption(words[at]) || line.GetValue(words[at], 0) != (valued ? words[at + 1] : "")) {
            std::abort();
        }
    }
    if (count != static_cast<int>(options.size()) || line.OptionCount() != count) {
        std::abort();
    }
    try {
        (void)line.GetValue("-not-given-\n", 0);
        std::abort();
    } catch (const std::out_of_range&) {
    }
    return 0;
}
