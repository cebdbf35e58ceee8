// Safe names of EFS files on the PC: letters, digits and "_ .+-" stand for
// themselves; a run of other 16-bit characters is a tilde, a count digit
// (1 to 9) and three base-41 letters per character. Flags r and h may
// precede the name as "~r", "~h" or "~r~h". Every output is bounded by the
// caller's buffer and zero-terminated; a tilde that opens no well-formed
// run, and any other character outside the safe set, are skipped.
#pragma once

#include <cstddef>
#include <string>

namespace vemo::pimo {

class CNameCodec {
public:
    static bool IsAllowed(char c);
    static bool IsAllowedText(const char* text);
    static bool IsAllowedWideText(const char16_t* text);
    // The three alphabet characters of c, zero-terminated (4 bytes).
    static void EncodeChar(char16_t c, char out[4]);
    // The character of three alphabet characters (0 when one is not).
    static char16_t DecodeTriplet(const char* triplet);

    // The safe name without flags.
    static std::string Encode(const std::u16string& text);
    static std::u16string Decode(const std::string& safeName);
    // The flags in the first four characters: "", "r", "h", "rh", "hr",
    // "rr" or "hh".
    static std::string ParseFlags(const std::string& safeName);
    static std::string EncodeWithFlags(const std::u16string& text, const std::string& flags);
    static std::u16string DecodeWithFlags(const std::string& safeName, std::string& flags);
    static std::string DecodeToUtf8(const std::string& safeName, std::string& flags);
    static std::string EncodeFromUtf8(const std::string& name, const std::string& flags);

    // Buffer forms: at most `capacity` units including the terminating
    // zero are written (nothing when capacity is 0); the length written
    // without the zero is returned.
    static std::size_t Encode(const char16_t* text, char* out, std::size_t capacity);
    static std::size_t Decode(const char* safeName, char16_t* out, std::size_t capacity);
    static std::size_t DecodeWithFlags(const char* safeName, char16_t* out, std::size_t capacity, char flags[3]);
    static std::size_t DecodeToUtf8(const char* safeName, char* out, std::size_t capacity, char flags[3]);
};

} // namespace vemo::pimo
