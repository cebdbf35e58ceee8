// Puts arbitrary bytes into an image at one of the region starts the
// formats care about, then probes it and runs every header operation.
#include <cstdint>
#include <cstring>

#include "agents/download/image/CImageHeaderSelector.h"
#include "agents/download/image/CMemoryPhoneImage.h"
#include "agents/download/image/PhoneImageException.h"

// The first input byte picks region 0's start, and the remaining bytes are written there as image
// content.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    // Starts at the DREL header's base, below the banner floor, at the floor, 64 bytes before the
    // window's end so data crosses it, above the floor, and 5 off the 16-byte grid.
    static constexpr DWORD kStarts[] = {0, 0x10000, 0x40000, 0x40000 + 1024 - 64, 0x80000, 5};
    // Six starts, so the byte is taken modulo 6.
    const DWORD start = kStarts[data[0] % (sizeof kStarts / sizeof kStarts[0])];
    ++data;
    --size;
    CMemoryPhoneImage image(1024);
    image.SetStart(start, 0);
    // Only PhoneImageException is expected; any other exception reaches the fuzzer.
    try {
        // An empty payload leaves the image unwritten, so probing of erased memory is exercised
        // too.
        if (size != 0) {
            image.Write(start, data, static_cast<DWORD>(size), 0);
        }
        CImageHeaderSelector& selector = image.GetHeaderSelector();
        const int kind = selector.Select();
        CDrelHeaderFormat drel;
        CBannerHeaderFormat banner;
        (void)drel.GetUsedLength(image);
        (void)banner.GetModel(image);
        // The format-specific calls run only when Select found a format.
        if (kind != 0) {
            const CImageHeaderFormat& format = *selector.GetFormat();
            (void)format.GetModel(image);
            (void)format.GetTargetId(image);
            (void)format.GetExtension(image);
            // SetExtension writes into the image, so the digest checks that follow see the change.
            format.SetExtension(image, 1);
            (void)selector.HasInfoBlock();
            (void)selector.VerifyDigest();
        }
    } catch (const PhoneImageException&) {
    }
    return 0;
}
