/*
 * Turns a system-style file filter such as "Text|*.a; *.b|Other|*.c||" into entries that each hold
 * a text and its patterns. It also matches a file name against one pattern with "*" and "?",
 * comparing letters without regard to ASCII case. The Qt prompts turn the parsed entries into
 * their name filters.
 */
#include "ui/file_prompts.h"

#include "platform/ascii_case.h"

namespace vemo::ui {

namespace {
std::string trimmed(const std::string& text)
{
    // Only spaces are trimmed; a text made of nothing but spaces gives an empty string.
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}
} // namespace

std::vector<FileFilter> parseFileFilter(const std::string& filter)
{
    std::vector<std::string> parts;
    std::string::size_type at = 0;
    // Splits on every "|"; a trailing "|" yields a final empty part, so "A|*.a||" gives "A",
    // "*.a", "" and "".
    while (at <= filter.size()) {
        const auto bar = filter.find('|', at);
        parts.push_back(filter.substr(at, bar == std::string::npos ? std::string::npos : bar - at));
        if (bar == std::string::npos) {
            break;
        }
        at = bar + 1;
    }
    std::vector<FileFilter> entries;
    // Parts pair up as text and patterns; an empty half ends the list, and an unpaired last part
    // is dropped.
    for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].empty() || parts[i + 1].empty()) {
            break; // "||" ends the list
        }
        FileFilter entry{parts[i], {}};
        std::string::size_type from = 0;
        const std::string& patterns = parts[i + 1];
        while (from <= patterns.size()) {
            const auto semicolon = patterns.find(';', from);
            // At the last pattern the semicolon is npos, so the length is huge and substr takes
            // the rest; " *.b" is trimmed to "*.b", and empty patterns are skipped.
            const std::string pattern = trimmed(patterns.substr(from, semicolon - from));
            if (!pattern.empty()) {
                entry.patterns.push_back(pattern);
            }
            if (semicolon == std::string::npos) {
                break;
            }
            from = semicolon + 1;
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

bool matchesPattern(const std::string& name, const std::string& pattern)
{
    // Iterative wildcard match: the last "*" absorbs what a failed try skipped.
    const auto same = [](char a, char b) { return platform::lowerAscii(a) == platform::lowerAscii(b); };
    std::size_t n = 0;
    std::size_t p = 0;
    std::size_t star = std::string::npos;
    std::size_t resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || (pattern[p] != '*' && same(pattern[p], name[n])))) {
            ++n;
            ++p;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (star != std::string::npos) {
            // "ab.c" against "*.c": the star is saved, "a" and then "b" fail against ".", and each
            // retry resumes one letter later, until ".c" matches and p reaches the end.
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    // Trailing stars match nothing, so "abc" matches "abc*".
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

} // namespace vemo::ui
