// Element names. In memory a name is UTF-8 text; in the file it is at most
// 31 UTF-16 code units. Names compare without regard to case the way the
// format defines it: a shorter name sorts first, names of equal length
// compare code unit by code unit after upper-casing each unit. Pure
// functions, thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vemo::storage {

inline constexpr std::size_t kMaxNameUnits = 31;

// The key an element is found and ordered by in its storage: its UTF-16
// name with every unit upper-cased.
using NameKey = std::u16string;

struct NameOrder {
    bool operator()(const NameKey& left, const NameKey& right) const
    {
        if (left.size() != right.size()) {
            return left.size() < right.size();
        }
        return left < right;
    }
};

// The UTF-16 form of a name given by a caller. Throws StorageError
// (InvalidName) for an empty name, a name of more than 31 units, text that
// is not UTF-8, and the characters the format reserves ('/', '\\', ':',
// '!').
std::u16string toFileName(std::string_view name);
// The UTF-16 form of a name already held in memory (read from a file or
// checked when it was made), without the reserved-character rule.
std::u16string fileNameOf(std::string_view name);
// The UTF-8 form of a name read from a file. Throws StorageError (Corrupt)
// for a unit sequence that is not UTF-16.
std::string fromFileName(std::u16string_view name);

char16_t upperCaseUnit(char16_t unit);
NameKey nameKey(std::u16string_view fileName);
// The key of a caller's name (toFileName, then nameKey).
NameKey keyOf(std::string_view name);

} // namespace vemo::storage
