// A 20-byte image digest (the SHA-1 of an image's data, or all zero for
// images that have none). Plain value.
#pragma once

#include <array>
#include <string>

#include "platform/win32_types.h"

class CImageDigest {
public:
    static constexpr size_t kSize = 20;

    CImageDigest() = default;
    explicit CImageDigest(const BYTE (&bytes)[kSize]);
    explicit CImageDigest(const std::array<BYTE, kSize>& bytes)
        : bytes_(bytes)
    {
    }
    virtual ~CImageDigest() = default;
    CImageDigest(const CImageDigest&) = default;
    CImageDigest& operator=(const CImageDigest&) = default;

    bool operator==(const CImageDigest& other) const { return bytes_ == other.bytes_; }
    bool operator!=(const CImageDigest& other) const { return !(*this == other); }

    const std::array<BYTE, kSize>& GetBytes() const { return bytes_; }
    // Upper-case hex in five groups of eight digits:
    // "00010203 04050607 08090A0B 0C0D0E0F 10111213".
    std::string ToString() const;

private:
    std::array<BYTE, kSize> bytes_{};
};
