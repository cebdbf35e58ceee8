/*
 * Copies the 20 raw bytes into the value and renders them as upper-case hex, with a space before
 * every fourth byte after the first.
 */
#include "agents/download/image/CImageDigest.h"

#include <algorithm>

CImageDigest::CImageDigest(const BYTE (&bytes)[kSize])
{
    std::copy(bytes, bytes + kSize, bytes_.begin());
}

std::string CImageDigest::ToString() const
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    // 40 digits plus 4 spaces, which go before bytes 4, 8, 12 and 16.
    text.reserve(kSize * 2 + kSize / 4 - 1);
    for (size_t i = 0; i < kSize; ++i) {
        if (i != 0 && i % 4 == 0) {
            text += ' ';
        }
        text += kDigits[bytes_[i] >> 4];
        text += kDigits[bytes_[i] & 0x0F];
    }
    return text;
}
