/*
 * Splits incoming bytes into newline-ended lines under a length cap, breaks a line into words
 * separated by blanks with a strict double-quoted form, and quotes text back into that form. It
 * also formats an HRESULT as eight hex digits and parses a whole string as a long. LineSplitter
 * keeps the unfinished line between take calls, and finish hands over whatever remains once input
 * ends.
 */
#include "controls/host/command_words.h"

#include <charconv>
#include <cstdio>
#include <utility>

namespace vemo::controls::host {

void LineSplitter::take(std::string_view bytes, const Line& line, const Refusal& refused)
{
    while (!bytes.empty()) {
        const std::size_t end = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, end);
        bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
        // Once the kept text plus this piece would exceed kMaxLine, the whole line is discarded,
        // refused is called once, and pieces are ignored until the next newline clears dropping_.
        if (!dropping_ && partial_.size() + piece.size() > kMaxLine) {
            partial_.clear();
            dropping_ = true;
            refused();
        }
        if (!dropping_) {
            partial_.append(piece);
        }
        if (end != std::string_view::npos) {
            if (!dropping_) {
                line(std::exchange(partial_, {}));
            }
            dropping_ = false;
        }
    }
}

std::optional<std::string> LineSplitter::finish()
{
    // A dropped or empty tail yields nothing; both members are reset, so the splitter can be
    // reused.
    const bool dropped = std::exchange(dropping_, false);
    std::string last = std::exchange(partial_, {});
    if (dropped || last.empty()) {
        return std::nullopt;
    }
    return last;
}

std::optional<std::vector<Word>> splitCommand(std::string_view line, std::string& why)
{
    std::vector<Word> words;
    std::size_t at = 0;
    while (at < line.size()) {
        // Spaces, tabs and carriage returns separate words; a line made only of them yields an
        // empty vector.
        if (line[at] == ' ' || line[at] == '\t' || line[at] == '\r') {
            ++at;
            continue;
        }
        Word word;
        if (line[at] == '"') {
            word.quoted = true;
            ++at;
            bool closed = false;
            while (at < line.size()) {
                const char c = line[at++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                if (c == '\\') {
                    if (at >= line.size() || (line[at] != '"' && line[at] != '\\')) {
                        why = "a backslash in quotes escapes only \" and \\";
                        return std::nullopt;
                    }
                    word.text.push_back(line[at++]);
                    continue;
                }
                word.text.push_back(c);
            }
            if (!closed) {
                why = "a quote is not closed";
                return std::nullopt;
            }
            if (at < line.size() && line[at] != ' ' && line[at] != '\t' && line[at] != '\r') {
                why = "a quoted word runs into the next";
                return std::nullopt;
            }
        } else {
            while (at < line.size() && line[at] != ' ' && line[at] != '\t' && line[at] != '\r') {
                if (line[at] == '"') {
                    why = "a quote inside a word";
                    return std::nullopt;
                }
                word.text.push_back(line[at++]);
            }
        }
        words.push_back(std::move(word));
    }
    return words;
}

std::string quoteWord(std::string_view text)
{
    // Empty text, or text holding blanks, quotes, backslashes or line breaks, is quoted; line
    // breaks become spaces, so splitCommand reads the result back as one word.
    const bool plain = !text.empty() && text.find_first_of(" \t\"\\\r\n") == std::string_view::npos;
    if (plain) {
        return std::string(text);
    }
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
        }
        out.push_back(c == '\n' || c == '\r' ? ' ' : c);
    }
    out.push_back('"');
    return out;
}

std::string hex(HRESULT hr)
{
    char text[16];
    // The unsigned cast makes failure codes print as eight hex digits instead of a negative
    // number.
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(hr));
    return text;
}

std::optional<long> number(const std::string& text)
{
    long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Trailing characters, an empty string and values out of range all give nullopt, so "12x" is
    // rejected.
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

} // namespace vemo::controls::host
