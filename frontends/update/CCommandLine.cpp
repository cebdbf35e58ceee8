/*
 * Parses argv into an ordered map from option text to its list of values and answers lookups from
 * it. Parse rebuilds the map on every call; a pointer to the last named option's list lets the
 * arguments after it be appended there; GetValue throws rather than returning a default.
 */
#include "frontends/update/CCommandLine.h"

#include <cstring>
#include <stdexcept>

namespace vemo::marlet {

bool CCommandLine::IsOption(const char* argument)
{
    // Example: "-5" and "-" are values, while "-a" and "--x" are options; a null pointer is never
    // an option.
    return argument != nullptr && std::strlen(argument) >= 2 && argument[0] == '-'
        && !(argument[1] >= '0' && argument[1] <= '9');
}

int CCommandLine::Parse(int argc, const char* const* argv)
{
    m_options.clear();
    std::vector<std::string>* last = nullptr;
    for (int at = 1; at < argc; ++at) {
        const char* argument = argv[at] != nullptr ? argv[at] : "";
        if (!IsOption(argument)) {
            if (last != nullptr) {
                last->emplace_back(argument);
            }
            continue;
        }
        std::string value;
        // A null next argument is not an option, so it is taken as this option's value and read as
        // empty text.
        if (at + 1 < argc && !IsOption(argv[at + 1])) {
            value = argv[at + 1] != nullptr ? argv[at + 1] : "";
            ++at;
        }
        // try_emplace keeps an option's first entry; later values still
        // follow the option named last.
        auto [entry, added] = m_options.try_emplace(argument);
        if (added) {
            entry->second.push_back(std::move(value));
        }
        // Map nodes do not move when later options are inserted, so this pointer stays valid for
        // the rest of the loop.
        last = &entry->second;
    }
    return OptionCount();
}

const std::string& CCommandLine::GetValue(const std::string& option, std::size_t n) const
{
    const auto found = m_options.find(option);
    if (found == m_options.end()) {
        throw std::out_of_range("no option " + option);
    }
    if (n >= found->second.size()) {
        throw std::out_of_range("option " + option + " has no value " + std::to_string(n));
    }
    return found->second[n];
}

} // namespace vemo::marlet
