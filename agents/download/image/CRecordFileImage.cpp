/*
 * Parses a record file in place: Load walks records after the signature, checks each against its
 * checksum and stores a Region pointing into the mapping, so regions stay valid only while the
 * file stays mapped. Accessors look regions up through Find and throw a read failure with a site
 * code for any index outside the list. SetStart and SetSize change only the recorded address and
 * length; Read still limits copies to the bytes the record stores.
 */
#include "agents/download/image/CRecordFileImage.h"

#include <cstring>
#include <numeric>

#include "agents/download/image/PhoneImageException.h"
#include "protocol/byte_io.h"

namespace {

constexpr char kSignature[] = "B000FF\n";
constexpr size_t kSignatureLength = 7;
// 15 is the 7-byte signature plus two 4-byte header words, which Load skips unread.
constexpr size_t kFirstRecord = 15;
constexpr size_t kRecordHeader = 12;

} // namespace

bool CRecordFileImage::Load(const std::string& path)
{
    regions_.clear();
    const BYTE* view = file_.Open(path);
    if (view == nullptr) {
        return false;
    }
    const std::uint64_t size = file_.GetSize();
    // A file too short for signature and header fails with no regions.
    if (size < kFirstRecord || std::memcmp(view, kSignature, kSignatureLength) != 0) {
        return false;
    }
    std::uint64_t at = kFirstRecord;
    for (;;) {
        // Each record needs 12 header bytes; running out before the terminator fails the whole
        // load. at never passes size, so the subtraction cannot wrap.
        if (size - at < kRecordHeader) {
            regions_.clear();
            return false;
        }
        const DWORD address = vemo::protocol::loadU32(view + at);
        const DWORD length = vemo::protocol::loadU32(view + at + 4);
        const DWORD checksum = vemo::protocol::loadU32(view + at + 8);
        at += kRecordHeader;
        // The terminator has address and checksum 0; its length is ignored and nothing after it is
        // read.
        if (address == 0 && checksum == 0) {
            return true;
        }
        // Compared by subtraction so a huge length cannot overflow the position.
        if (length > size - at) {
            regions_.clear();
            return false;
        }
        const BYTE* data = view + at;
        // The checksum is the wrap-around 32-bit sum of the data bytes. Example: bytes 01 02 FF
        // sum to 0x102.
        if (std::accumulate(data, data + length, DWORD{0}) != checksum) {
            regions_.clear();
            return false;
        }
        // length and stored start equal; only SetSize separates them later.
        regions_.push_back(Region{data, length, address, length});
        at += length;
    }
}

const CRecordFileImage::Region* CRecordFileImage::Find(int region) const
{
    if (region < 0 || static_cast<size_t>(region) >= regions_.size()) {
        return nullptr;
    }
    return &regions_[region];
}

DWORD CRecordFileImage::GetStart(int region) const
{
    const Region* found = Find(region);
    if (found == nullptr) {
        throw PhoneImageException::ReadFailure(region, 0, 435);
    }
    return found->address;
}

DWORD CRecordFileImage::GetSize(int region) const
{
    const Region* found = Find(region);
    if (found == nullptr) {
        throw PhoneImageException::ReadFailure(region, 0, 455);
    }
    return found->length;
}

DWORD CRecordFileImage::GetEnd(int region) const
{
    const Region* found = Find(region);
    if (found == nullptr) {
        throw PhoneImageException::ReadFailure(region, 0, 472);
    }
    // Example: address 0x1000, length 0x200 gives end 0x11FF.
    return found->address + found->length - 1;
}

BYTE* CRecordFileImage::GetPointer(std::uint64_t offset, DWORD length)
{
    if (offset > file_.GetSize() || length > file_.GetSize() - offset) {
        throw PhoneImageException::ReadFailure(static_cast<DWORD>(offset), length);
    }
    return file_.GetPointer(offset);
}

void CRecordFileImage::Read(DWORD address, void* buffer, DWORD length, int region) const
{
    const Region* found = Find(region);
    if (found == nullptr) {
        throw PhoneImageException::ReadFailure(address, length, 514);
    }
    // A size set larger than the record never reads past the record's
    // bytes in the file.
    const std::uint64_t offset = static_cast<DWORD>(address - found->address);
    // The offset is a DWORD difference that wraps for an address below the start, so that case is
    // tested first. Example: start 0x1000, 0x100 bytes stored, reading 0x10 at 0x10F8 gives offset
    // 0xF8 and end 0x108, past 0x100, so it throws.
    if (address < found->address || offset + length > found->length || offset + length > found->stored) {
        throw PhoneImageException::ReadFailure(address, length, 505);
    }
    if (length != 0) {
        std::memcpy(buffer, found->data + offset, length);
    }
}

void CRecordFileImage::SetStart(DWORD address, int region)
{
    if (Find(region) == nullptr) {
        throw PhoneImageException::ReadFailure(address, 0, 534);
    }
    regions_[region].address = address;
}

void CRecordFileImage::SetSize(DWORD size, int region)
{
    if (Find(region) == nullptr) {
        throw PhoneImageException::ReadFailure(size, 0, 554);
    }
    regions_[region].length = size;
}

CImageDigest CRecordFileImage::GetDigest(DWORD)
{
    // Returns a default digest whatever the block size.
    return CImageDigest();
}
