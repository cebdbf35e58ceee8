/*
 * Holds both image regions in one memory buffer of fixed capacity: region 0's bytes come first,
 * and region 1's follow right after region 0's current size. Each region keeps a start address and
 * a size, which Write grows to cover what it stores. Any region other than 0 or 1 throws.
 */
#include "agents/download/image/CMemoryPhoneImage.h"

#include "agents/download/image/PhoneImageException.h"

namespace {

bool validRegion(int region)
{
    return region == 0 || region == 1;
}

} // namespace

CMemoryPhoneImage::CMemoryPhoneImage(DWORD sizeKiB, std::unique_ptr<CIntelHexFormat> format)
    : CPhoneImage(std::move(format))
    , capacity_(static_cast<std::uint64_t>(sizeKiB & 0xFFFFFF) * 1024)
{
    memory_.Reserve(capacity_);
    Clear();
}

void CMemoryPhoneImage::Clear()
{
    memory_.Fill();
}

DWORD CMemoryPhoneImage::GetStart(int region) const
{
    if (!validRegion(region)) {
        throw PhoneImageException::ReadFailure(0, 0);
    }
    return start_[region];
}

DWORD CMemoryPhoneImage::GetSize(int region) const
{
    if (!validRegion(region)) {
        throw PhoneImageException::ReadFailure(0, 0);
    }
    return size_[region];
}

DWORD CMemoryPhoneImage::GetEnd(int region) const
{
    // An empty region ends one byte before its start.
    return GetStart(region) + GetSize(region) - 1;
}

void CMemoryPhoneImage::SetStart(DWORD address, int region)
{
    if (!validRegion(region)) {
        throw PhoneImageException::WriteFailure(address, 0);
    }
    start_[region] = address;
}

void CMemoryPhoneImage::SetSize(DWORD size, int region)
{
    if (!validRegion(region)) {
        throw PhoneImageException::WriteFailure(size, 0);
    }
    size_[region] = size;
}

std::uint64_t CMemoryPhoneImage::MemoryOffset(DWORD address, DWORD length, int region, bool forWrite) const
{
    std::uint64_t offset = 0;
    bool fits = validRegion(region) && static_cast<std::uint64_t>(address) + length <= 0x100000000ull;
    if (fits) {
        // Example: region 0 holds 0x10000 bytes and region 1 starts at 0x8000000, so address
        // 0x8000100 in region 1 lands at offset 0x10100.
        offset = static_cast<DWORD>(address - start_[region]);
        if (region == 1) {
            offset += size_[0];
        }
        // The whole span must lie within the capacity; the exception carries the offset, or 0 when
        // the region or the address range was bad.
        fits = offset <= capacity_ && length <= capacity_ - offset;
    }
    if (!fits) {
        throw forWrite ? PhoneImageException::WriteFailure(static_cast<DWORD>(offset), length)
                       : PhoneImageException::ReadFailure(static_cast<DWORD>(offset), length);
    }
    return offset;
}

void CMemoryPhoneImage::Read(DWORD address, void* buffer, DWORD length, int region) const
{
    const std::uint64_t offset = MemoryOffset(address, length, region, false);
    memory_.Read(offset, buffer, length);
}

void CMemoryPhoneImage::Write(DWORD address, const void* buffer, DWORD length, int region)
{
    const std::uint64_t offset = MemoryOffset(address, length, region, true);
    // Zero-length writes are still range-checked but change nothing.
    if (length == 0) {
        return;
    }
    // The region grows to cover what was written (an empty region's end
    // lies just before its start).
    const std::uint64_t writeEnd = static_cast<std::uint64_t>(address) + length;
    if (writeEnd > static_cast<std::uint64_t>(start_[region]) + size_[region]) {
        size_[region] = static_cast<DWORD>(writeEnd - start_[region]);
    }
    memory_.Write(offset, buffer, length);
}

BYTE* CMemoryPhoneImage::GetPointer(std::uint64_t offset, DWORD length)
{
    return memory_.GetPointer(offset, length);
}

CImageDigest CMemoryPhoneImage::GetDigest(DWORD /*blockSize*/)
{
    // The block size is unused; the digest is always all zero.
    return CImageDigest();
}
