// Images with a recognisable header for the operation tests.
#pragma once

#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "agents/download/image/CMemoryPhoneImage.h"

namespace operations::testing {

inline void Put(CPhoneImage& image, DWORD address, const std::string& bytes)
{
    image.Write(address, bytes.data(), static_cast<DWORD>(bytes.size()), 0);
}

inline void Put16(CPhoneImage& image, DWORD address, WORD value)
{
    const BYTE bytes[2] = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8)};
    image.Write(address, bytes, 2, 0);
}

// Region 0 from `start` with `size` random bytes.
inline std::unique_ptr<CMemoryPhoneImage> RandomImage(DWORD start, DWORD size, unsigned seed, DWORD kib = 1024)
{
    auto image = std::make_unique<CMemoryPhoneImage>(kib);
    image->SetStart(start, 0);
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(generator());
    }
    Put(*image, start, bytes);
    return image;
}

// A DREL header (kind 2) carrying `family` as its target id.
inline std::unique_ptr<CMemoryPhoneImage> DrelImage(WORD family, DWORD size = 8192, unsigned seed = 1)
{
    auto image = RandomImage(0, size, seed);
    Put(*image, 32, "DREL");
    Put16(*image, 36, family);
    Put16(*image, 40, 2);
    Put16(*image, 42, 1);
    return image;
}

// A banner (kind 1) naming model `model`.
inline std::unique_ptr<CMemoryPhoneImage> BannerImage(BYTE model)
{
    auto image = std::make_unique<CMemoryPhoneImage>(1024);
    image->SetStart(0x40000, 0);
    Put(*image, 0x40010, std::string("Copyright (c) Tessovar All Rights Reserved.abc") + static_cast<char>(model));
    return image;
}

} // namespace operations::testing
