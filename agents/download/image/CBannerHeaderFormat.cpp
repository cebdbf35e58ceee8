#include "agents/download/image/CBannerHeaderFormat.h"

#include <cstring>

#include "agents/download/image/CPhoneImage.h"
#include "agents/download/image/CPhoneProperties.h"
#include "agents/download/image/PhoneImageException.h"

namespace {

// The first place of `pattern` in the fixed-length buffer (not terminated),
// or -1; an empty pattern matches at once.
long find(const BYTE* buffer, size_t length, const char* pattern)
{
    const size_t patternLength = std::strlen(pattern);
    if (patternLength == 0) {
        return 0;
    }
    // A pattern longer than the buffer cannot match; this returns before memmem is called.
    if (patternLength > length) {
        return -1;
    }
    const void* hit = memmem(buffer, length, pattern, patternLength);
    return hit == nullptr ? -1 : static_cast<const BYTE*>(hit) - buffer;
}

} // namespace

DWORD CBannerHeaderFormat::BannerAddress(const CPhoneImage& image) const
{
    const DWORD start = image.GetStart(0);
    // Region 0 starting at 0 gives 0x40000; starting at 0x50000 gives 0x50000.
    return start < kLowestBannerAddress ? kLowestBannerAddress : start;
}

bool CBannerHeaderFormat::Probe(const CPhoneImage& image) const
{
    BYTE banner[kBannerLength];
    // A read that falls outside the image throws, and Probe answers false instead of passing the
    // exception on.
    try {
        image.Read(BannerAddress(image), banner, kBannerLength, 0);
    } catch (const PhoneImageException&) {
        return false;
    }
    if (find(banner, kBannerLength, "Copyright") < 0 && find(banner, kBannerLength, "CCooppyyrriigghhtt") < 0) {
        return false;
    }
    return find(banner, kBannerLength, "Tessovar") >= 0;
}

WORD CBannerHeaderFormat::GetModel(const CPhoneImage& image) const
{
    const DWORD address = BannerAddress(image);
    BYTE banner[kBannerLength];
    image.Read(address, banner, kBannerLength, 0);
    // The byte-doubled notice is tried before the plain one.
    const char* notices[] = {"AAll  RRiigghhttss RReesseerrvveedd.. ", "All Rights Reserved."};
    for (const char* notice : notices) {
        const long match = find(banner, kBannerLength, notice);
        if (match < 0) {
            continue;
        }
        // For example, "All Rights Reserved." is 20 characters; found at 100, the model byte is at
        // 123.
        const size_t at = static_cast<size_t>(match) + std::strlen(notice) + 3;
        BYTE model = 0;
        if (at < kBannerLength) {
            model = banner[at];
        } else {
            // A notice at the very end of the banner has its model byte just
            // past it: fetch that from the image rather than beyond the buffer.
            try {
                image.Read(address + static_cast<DWORD>(at), &model, 1, 0);
            } catch (const PhoneImageException&) {
                return 0;
            }
        }
        // The byte is sign-extended, so 0xF0 becomes 0xFFF0.
        return static_cast<WORD>(static_cast<SHORT>(static_cast<signed char>(model)));
    }
    return 0;
}

std::string CBannerHeaderFormat::GetProgrammerFile(bool, bool, DWORD, DWORD, DWORD, bool& nand, bool& multiImage,
    DWORD) const
{
    nand = false;
    multiImage = false;
    return CPhoneProperties::GetBannerProgrammerFile();
}
