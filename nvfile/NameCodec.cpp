/*
 * Turns UTF-16 names into text made only of ASCII letters, digits and a few marks, and back again.
 * A unit in kAllowed passes through as itself. Any other unit becomes three base-41 digits taken
 * from kAlphabet, gathered in runs of up to nine behind a '~' and a count digit. Optional "~r" and
 * "~h" prefixes carry one or two flag letters ahead of the encoded name. The char-buffer overloads
 * wrap the std::string ones and truncate to the caller's capacity; the UTF-8 overloads convert
 * through utf16_text.
 */
#include "nvfile/NameCodec.h"

#include <algorithm>
#include <cstring>

#include "nvfile/utf16_text.h"

namespace vemo::pimo {

namespace {

constexpr char kAllowed[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_ .+-";
// Holds 41 characters, one per digit value, so three digits cover every 16-bit unit (65535 < 41 *
// 41 * 41).
constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789_,;+-";
constexpr int kBase = 41;
// A run's count is a single character '1' to '9'.
constexpr int kRunLimit = 9;

bool allowedUnit(char16_t c)
{
    // Zero and non-ASCII units are never allowed, so strchr is never asked about the terminator or
    // about a truncated wide unit.
    return c != 0 && c < 0x80 && std::strchr(kAllowed, static_cast<char>(c)) != nullptr;
}

// The digit of an alphabet character, or -1.
int digitOf(char c)
{
    // strchr would match the terminator for 0, so 0 is turned away before the search.
    if (c == 0) {
        return -1;
    }
    const char* at = std::strchr(kAlphabet, c);
    return at ? static_cast<int>(at - kAlphabet) : -1;
}

// Copies what fits of `text` (and a terminating zero) into the buffer.
template <typename Unit> std::size_t bounded(const std::basic_string<Unit>& text, Unit* out, std::size_t capacity)
{
    // Writes nothing when there is no room, not even a terminator.
    if (capacity == 0 || out == nullptr) {
        return 0;
    }
    // One unit of room is held back for the terminating zero, so capacity 5 keeps at most 4 units.
    const std::size_t length = std::min(text.size(), capacity - 1);
    std::copy_n(text.data(), length, out);
    out[length] = 0;
    return length;
}

void copyFlags(const std::string& flags, char out[3])
{
    if (out != nullptr) {
        const std::size_t length = std::min<std::size_t>(flags.size(), 2);
        std::memcpy(out, flags.data(), length);
        out[length] = 0;
    }
}

} // namespace

bool CNameCodec::IsAllowed(char c)
{
    return allowedUnit(static_cast<unsigned char>(c));
}

bool CNameCodec::IsAllowedText(const char* text)
{
    // A null or empty text counts as allowed.
    for (; text != nullptr && *text != 0; ++text) {
        if (!IsAllowed(*text)) {
            return false;
        }
    }
    return true;
}

bool CNameCodec::IsAllowedWideText(const char16_t* text)
{
    for (; text != nullptr && *text != 0; ++text) {
        if (!allowedUnit(*text)) {
            return false;
        }
    }
    return true;
}

// Example: 'é' (233) gives digits 0, 5 and 28, which is "af2". '~' (126) gives "add".
void CNameCodec::EncodeChar(char16_t c, char out[4])
{
    out[0] = kAlphabet[c / (kBase * kBase)];
    out[1] = kAlphabet[(c / kBase) % kBase];
    out[2] = kAlphabet[c % kBase];
    out[3] = 0;
}

char16_t CNameCodec::DecodeTriplet(const char* triplet)
{
    const int d0 = digitOf(triplet[0]);
    const int d1 = d0 < 0 ? -1 : digitOf(triplet[1]);
    const int d2 = d1 < 0 ? -1 : digitOf(triplet[2]);
    // Any digit missing gives 0 instead of a value.
    if (d2 < 0) {
        return 0;
    }
    return static_cast<char16_t>(d0 * kBase * kBase + d1 * kBase + d2);
}

std::string CNameCodec::Encode(const std::u16string& text)
{
    std::string out;
    out.reserve(text.size() * 4);
    std::size_t countAt = std::string::npos;
    int inRun = 0;
    for (const char16_t c : text) {
        if (allowedUnit(c)) {
            out += static_cast<char>(c);
            inRun = 0;
            continue;
        }
        // Opens a new run at the first disallowed unit after an allowed one, or after nine in a
        // row. "a~b" therefore becomes "a~1addb".
        if (inRun == 0 || inRun == kRunLimit) {
            out += '~';
            countAt = out.size();
            out += '0';
            inRun = 0;
        }
        char triplet[4];
        EncodeChar(c, triplet);
        out.append(triplet, 3);
        // The count digit is rewritten after each triplet, so it always holds the run's length so
        // far.
        out[countAt] = static_cast<char>('0' + ++inRun);
    }
    return out;
}

std::u16string CNameCodec::Decode(const std::string& safeName)
{
    std::u16string out;
    out.reserve(safeName.size());
    std::size_t at = 0;
    while (at < safeName.size() && safeName[at] != 0) {
        const char c = safeName[at];
        if (IsAllowed(c)) {
            out += static_cast<char16_t>(static_cast<unsigned char>(c));
            ++at;
            continue;
        }
        // Only a '~' followed by '1' to '9' and at least that many complete triplets opens a run.
        // The digits it consumes may include ',' and ';', which are outside the allowed set.
        if (c == '~' && at + 1 < safeName.size() && safeName[at + 1] >= '1' && safeName[at + 1] <= '9') {
            const std::size_t count = static_cast<std::size_t>(safeName[at + 1] - '0');
            const std::size_t start = at + 2;
            bool wellFormed = safeName.size() - start >= count * 3;
            for (std::size_t i = 0; wellFormed && i < count * 3; ++i) {
                wellFormed = digitOf(safeName[start + i]) >= 0;
            }
            if (wellFormed) {
                for (std::size_t i = 0; i < count; ++i) {
                    out += DecodeTriplet(safeName.data() + start + 3 * i);
                }
                // Moves past exactly count * 3 characters, so allowed characters right after a run
                // are read as plain text.
                at = start + count * 3;
                continue;
            }
        }
        // Opens no well-formed run, or stands outside the safe set: skipped.
        ++at;
    }
    return out;
}

std::string CNameCodec::ParseFlags(const std::string& safeName)
{
    std::string flags;
    // Looks only at positions 0 and 2, so at most two flag letters are found.
    for (std::size_t at = 0; at + 1 < safeName.size() && at <= 2; at += 2) {
        if (safeName[at] == '~' && (safeName[at + 1] == 'r' || safeName[at + 1] == 'h')) {
            flags += safeName[at + 1];
        }
    }
    return flags;
}

std::string CNameCodec::EncodeWithFlags(const std::u16string& text, const std::string& flags)
{
    std::string prefix;
    // Any other flag string adds no prefix. "rh" and "hr" both become "~r~h".
    if (flags == "r") {
        prefix = "~r";
    } else if (flags == "h") {
        prefix = "~h";
    } else if (flags == "rh" || flags == "hr") {
        prefix = "~r~h";
    }
    return prefix + Encode(text);
}

std::u16string CNameCodec::DecodeWithFlags(const std::string& safeName, std::string& flags)
{
    flags = ParseFlags(safeName);
    std::size_t skip = 0;
    if (flags == "r" || flags == "h") {
        skip = 2;
    } else if (flags == "rh" || flags == "hr") {
        skip = 4;
    } else if (!flags.empty()) {
        // Flags other than one letter or "r" with "h" (for example "rr") make the whole name
        // decode as empty.
        return {};
    }
    return Decode(safeName.substr(std::min(skip, safeName.size())));
}

std::string CNameCodec::DecodeToUtf8(const std::string& safeName, std::string& flags)
{
    return utf8FromUtf16(DecodeWithFlags(safeName, flags));
}

std::string CNameCodec::EncodeFromUtf8(const std::string& name, const std::string& flags)
{
    return EncodeWithFlags(utf16FromUtf8(name), flags);
}

std::size_t CNameCodec::Encode(const char16_t* text, char* out, std::size_t capacity)
{
    // A null pointer is treated as an empty string. The result is cut to the capacity but left
    // terminated.
    return bounded(Encode(std::u16string(text ? text : u"")), out, capacity);
}

std::size_t CNameCodec::Decode(const char* safeName, char16_t* out, std::size_t capacity)
{
    return bounded(Decode(std::string(safeName ? safeName : "")), out, capacity);
}

std::size_t CNameCodec::DecodeWithFlags(const char* safeName, char16_t* out, std::size_t capacity, char flags[3])
{
    std::string parsed;
    const std::size_t length = bounded(DecodeWithFlags(std::string(safeName ? safeName : ""), parsed), out, capacity);
    // The flags are copied even when `out` gets nothing; at most two letters are copied, plus a
    // zero.
    copyFlags(parsed, flags);
    return length;
}

std::size_t CNameCodec::DecodeToUtf8(const char* safeName, char* out, std::size_t capacity, char flags[3])
{
    std::string parsed;
    const std::size_t length = bounded(DecodeToUtf8(std::string(safeName ? safeName : ""), parsed), out, capacity);
    copyFlags(parsed, flags);
    return length;
}

} // namespace vemo::pimo
