// Copies a text into a caller's fixed character buffer, as the C interface's
// functions hand texts back, and reads a caller's text that may be null.
// Plain functions, safe from any thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace vemo::client {

// Copies a text into a caller's buffer of `size` bytes, cut to fit and always
// terminated; nothing for a null buffer or a size of 0.
inline void copyTerminated(std::string_view text, char* out, std::size_t size)
{
    if (out == nullptr || size == 0) {
        return;
    }
    const std::size_t kept = std::min(text.size(), size - 1);
    if (kept > 0) {
        std::memcpy(out, text.data(), kept);
    }
    out[kept] = '\0';
}

// A caller's text, empty for a null pointer.
inline const char* orEmpty(const char* text)
{
    return text != nullptr ? text : "";
}

} // namespace vemo::client
