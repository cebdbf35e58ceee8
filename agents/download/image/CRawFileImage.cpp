/*
 * Exposes a mapped raw file as a single region 0 starting at address 0; any other region number
 * throws a read failure carrying the throwing site's code. Load keeps the mapped view in data_ for
 * Read and GetDigest, while size_ starts as the file size and SetSize can change it without
 * touching the mapping. Read and GetPointer check bounds against the mapped file's size.
 */
#include "agents/download/image/CRawFileImage.h"

#include <cstring>

#include "agents/download/image/PhoneImageException.h"
#include "agents/download/image/message_digest.h"

bool CRawFileImage::Load(const std::string& path)
{
    // Cleared before opening so a failed load leaves no view of an earlier file.
    data_ = nullptr;
    size_ = 0;
    const BYTE* view = file_.Open(path);
    if (view == nullptr) {
        return false;
    }
    if (file_.GetSize() > 0xFFFFFFFFull) {
        // The mapping just opened is closed, so an oversized file leaves nothing mapped.
        file_.Close();
        return false;
    }
    data_ = view;
    size_ = static_cast<DWORD>(file_.GetSize());
    return true;
}

DWORD CRawFileImage::GetEnd(int region) const
{
    if (region != 0) {
        throw PhoneImageException::ReadFailure(region, 0, 720);
    }
    return static_cast<DWORD>(file_.GetSize()) - 1;
}

void CRawFileImage::SetStart(DWORD address, int region)
{
    // Region 0 of a raw file always starts at 0.
    if (region != 0) {
        throw PhoneImageException::ReadFailure(address, 0, 736);
    }
}

DWORD CRawFileImage::GetStart(int region) const
{
    if (region != 0) {
        throw PhoneImageException::ReadFailure(region, 0, 751);
    }
    return 0;
}

void CRawFileImage::SetSize(DWORD size, int region)
{
    if (region != 0) {
        throw PhoneImageException::ReadFailure(size, 0, 779);
    }
    size_ = size;
}

DWORD CRawFileImage::GetSize(int region) const
{
    if (region != 0) {
        throw PhoneImageException::ReadFailure(region, 0, 794);
    }
    return size_;
}

BYTE* CRawFileImage::GetPointer(std::uint64_t offset, DWORD length)
{
    // Subtracting keeps offset plus length from wrapping; an offset at the file's end is refused.
    if (offset >= file_.GetSize() || length > file_.GetSize() - offset) {
        throw PhoneImageException::ReadFailure(static_cast<DWORD>(offset), length, 815);
    }
    return file_.GetPointer(offset);
}

void CRawFileImage::Read(DWORD address, void* buffer, DWORD length, int region) const
{
    // Widened to 64 bits so address + length cannot wrap.
    if (static_cast<std::uint64_t>(address) + length > file_.GetSize()) {
        throw PhoneImageException::ReadFailure(address, length, 833);
    }
    if (region != 0) {
        throw PhoneImageException::ReadFailure(address, length, 842);
    }
    if (length != 0) {
        std::memcpy(buffer, data_ + address, length);
    }
}

CImageDigest CRawFileImage::GetDigest(DWORD blockSize)
{
    vemo::image::MessageDigest digest(vemo::image::MessageDigest::Algorithm::Sha1);
    const std::uint64_t size = file_.GetSize();
    if (size != 0) {
        digest.update(data_, size);
    }
    // Example: 1000-byte file, block 512: 1000 % 512 = 488, so 24 bytes of 0xFF bring the hashed
    // input to 1024.
    if (blockSize != 0 && size % blockSize != 0) {
        digest.updateRepeated(0xFF, blockSize - size % blockSize);
    }
    std::array<BYTE, CImageDigest::kSize> bytes{};
    digest.finish(bytes.data());
    return CImageDigest(bytes);
}
