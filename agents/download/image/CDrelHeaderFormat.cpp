/*
 * Reads the fields of the "DREL" header with little-endian loads at fixed offsets. Probe checks
 * the magic and a subtype of at most 3, the extension word is read or written only from header
 * version 3, and GetUsedLength scans region 0 backwards for its last byte other than 0xFF. Read
 * failures pass to the caller except in Probe.
 */
#include "agents/download/image/CDrelHeaderFormat.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "agents/download/image/CPhoneImage.h"
#include "agents/download/image/CPhoneProperties.h"
#include "agents/download/image/PhoneImageException.h"
#include "protocol/byte_io.h"

namespace {

WORD readWord(const CPhoneImage& image, DWORD address)
{
    BYTE bytes[2];
    image.Read(address, bytes, 2, 0);
    return vemo::protocol::loadU16(bytes);
}

DWORD readDword(const CPhoneImage& image, DWORD address)
{
    BYTE bytes[4];
    image.Read(address, bytes, 4, 0);
    return vemo::protocol::loadU32(bytes);
}

constexpr WORD kLastSubtype = 3;
constexpr WORD kFirstVersionWithExtension = 3;

} // namespace

WORD CDrelHeaderFormat::GetTargetId(const CPhoneImage& image) const
{
    return readWord(image, kTargetIdOffset);
}

bool CDrelHeaderFormat::Probe(const CPhoneImage& image) const
{
    try {
        char magic[4];
        image.Read(kMagicOffset, magic, sizeof magic, 0);
        // The subtype is read only when the magic matches, because && short-circuits.
        return std::memcmp(magic, "DREL", 4) == 0 && readWord(image, kSubtypeOffset) <= kLastSubtype;
    } catch (const PhoneImageException&) {
        return false;
    }
}

WORD CDrelHeaderFormat::GetModel(const CPhoneImage& image) const
{
    return readWord(image, kModelOffset);
}

WORD CDrelHeaderFormat::GetSubtype(const CPhoneImage& image) const
{
    return readWord(image, kSubtypeOffset);
}

WORD CDrelHeaderFormat::GetVersion(const CPhoneImage& image) const
{
    return readWord(image, kVersionOffset);
}

DWORD CDrelHeaderFormat::GetExtension(const CPhoneImage& image) const
{
    // A version-2 header gives 0xFFFFFFFF, the same value the banner format always returns.
    if (GetVersion(image) < kFirstVersionWithExtension) {
        return 0xFFFFFFFF;
    }
    return readDword(image, kExtensionOffset);
}

void CDrelHeaderFormat::SetExtension(CPhoneImage& image, DWORD value) const
{
    // On older headers the write is skipped silently.
    if (GetVersion(image) < kFirstVersionWithExtension) {
        return;
    }
    BYTE bytes[4];
    vemo::protocol::storeU32(bytes, value);
    image.Write(kExtensionOffset, bytes, sizeof bytes, 0);
}

std::string CDrelHeaderFormat::GetProgrammerFile(bool mspFlag, bool mspRequest, DWORD model, DWORD phoneMode,
    DWORD dloadArmprg, bool& nand, bool& multiImage, DWORD bootModeType) const
{
    return CPhoneProperties::GetProgrammerFile(mspFlag, mspRequest, model, phoneMode, dloadArmprg, nand, multiImage,
        bootModeType);
}

DWORD CDrelHeaderFormat::GetUsedLength(const CPhoneImage& image) const
{
    const DWORD start = image.GetStart(0);
    DWORD remaining = image.GetSize(0);
    // Walk back from the region's last byte in blocks.
    constexpr DWORD kBlock = 64 * 1024;
    // The buffer is sized to the smaller of the block and the region. An empty region gives an
    // empty buffer, the loop never runs, and the result is 0.
    std::vector<BYTE> block(std::min(kBlock, remaining));
    while (remaining != 0) {
        const DWORD count = std::min(kBlock, remaining);
        // With start 0x1000 and size 0x18000, the first read takes 0x10000 bytes from 0x9000 and
        // the next takes 0x8000 bytes from 0x1000.
        const DWORD from = start + remaining - count;
        image.Read(from, block.data(), count, 0);
        // Counting down with i-- != 0 visits count-1 down to 0 without the unsigned index
        // wrapping.
        for (DWORD i = count; i-- != 0;) {
            if (block[i] != 0xFF) {
                // The result is an address, so a region starting above 0 adds its start.
                return from + i + 1;
            }
        }
        remaining -= count;
    }
    return 0;
}
