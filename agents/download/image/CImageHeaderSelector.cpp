/*
 * Picks the image's header format by probing the DREL format before the banner one, keeps a
 * pointer to whichever matched, and forwards programmer lookups to it. Every information-block
 * operation goes through Current, so each throws when no format is current. The block sits at the
 * format's information-block offset in region 0: a 16-bit word, then a 16-byte MD5. ComputeDigest
 * rebuilds that MD5 from region 0 below the format's digest end, leaving the block out;
 * StampDigest writes the word and the digest, and VerifyDigest compares the stored digest with a
 * fresh one.
 */
#include "agents/download/image/CImageHeaderSelector.h"

#include <vector>

#include "agents/download/image/CPhoneImage.h"
#include "agents/download/image/PhoneImageException.h"
#include "agents/download/image/message_digest.h"
#include "protocol/byte_io.h"

CImageHeaderSelector::CImageHeaderSelector(CPhoneImage& image)
    : image_(image)
{
}

int CImageHeaderSelector::Select()
{
    // Order matters: an image that both formats accept is taken as DREL.
    const CImageHeaderFormat* formats[] = {&drel_, &banner_};
    for (const CImageHeaderFormat* format : formats) {
        if (format->Probe(image_)) {
            current_ = format;
            return format->GetKind();
        }
    }
    return CImageHeaderFormat::kNone;
}

void CImageHeaderSelector::SelectByKind(int kind)
{
    current_ = kind == drel_.GetKind() ? static_cast<const CImageHeaderFormat*>(&drel_)
        : kind == banner_.GetKind()    ? static_cast<const CImageHeaderFormat*>(&banner_)
                                       : nullptr;
}

int CImageHeaderSelector::GetKind() const
{
    return current_ ? current_->GetKind() : CImageHeaderFormat::kNone;
}

std::string CImageHeaderSelector::GetProgrammerFile(bool mspFlag, bool mspRequest, DWORD model, DWORD phoneMode,
    DWORD dloadArmprg, bool& nand, bool& multiImage, DWORD bootModeType) const
{
    if (current_ == nullptr) {
        return {};
    }
    return current_->GetProgrammerFile(mspFlag, mspRequest, model, phoneMode, dloadArmprg, nand, multiImage,
        bootModeType);
}

const CImageHeaderFormat& CImageHeaderSelector::Current() const
{
    if (current_ == nullptr) {
        throw PhoneImageException::ReadFailure(0, 0);
    }
    return *current_;
}

CImageHeaderSelector::InfoDigest CImageHeaderSelector::GetStoredDigest() const
{
    InfoDigest digest{};
    // The digest follows the two-byte word: 16 bytes at offset + 2 in region 0.
    image_.Read(Current().GetInfoBlockOffset() + 2, digest.data(), digest.size(), 0);
    return digest;
}

WORD CImageHeaderSelector::GetStoredWord() const
{
    BYTE bytes[2];
    image_.Read(Current().GetInfoBlockOffset(), bytes, 2, 0);
    return vemo::protocol::loadU16(bytes);
}

bool CImageHeaderSelector::HasInfoBlock() const
{
    // A word of 0xFFFF counts as no block; any other value means a block is present.
    return GetStoredWord() != 0xFFFF;
}

CImageHeaderSelector::InfoDigest CImageHeaderSelector::ComputeDigest() const
{
    // Region 0 in 16-byte chunks below the end: the chunks around the
    // 32-byte information block give only a leading part, those inside it
    // nothing. In the chunk that holds the block's end the leading
    // s - I - 16 bytes count, not the bytes after the block: stored digests
    // of existing images were made this way, so it stays.
    const CImageHeaderFormat& format = Current();
    const std::uint64_t info = format.GetInfoBlockOffset();
    const std::uint64_t infoEnd = info + 32;
    const std::uint64_t end = format.GetDigestEnd(image_);

    vemo::image::MessageDigest md5(vemo::image::MessageDigest::Algorithm::Md5);
    // Consecutive digested bytes are read in one go.
    constexpr std::uint64_t kRun = 256 * 1024;
    std::vector<BYTE> buffer;
    std::uint64_t runStart = 0;
    std::uint64_t runEnd = 0;
    auto flush = [&] {
        if (runEnd > runStart) {
            buffer.resize(runEnd - runStart);
            image_.Read(static_cast<DWORD>(runStart), buffer.data(), static_cast<DWORD>(buffer.size()), 0);
            md5.update(buffer.data(), buffer.size());
        }
        runStart = runEnd = 0;
    };
    // Example with 16-byte chunks and the block at 0x100 (so 0x100..0x11F): chunk 0xF0 counts all
    // 16 bytes, chunks 0x100 and 0x110 match no branch and count 0, and chunk 0x120 counts 16
    // again; a chunk that reaches the end counts only end - chunk bytes.
    for (std::uint64_t chunk = image_.GetStart(0); chunk < end; chunk += 16) {
        std::uint64_t count = 0;
        if (chunk < info && info < chunk + 16) {
            count = info - chunk;
        } else if (chunk < infoEnd && infoEnd < chunk + 16) {
            count = chunk - info - 16;
        } else if (chunk + 16 > infoEnd || chunk < info) {
            count = chunk + 16 >= end ? end - chunk : 16;
        }
        if (count == 0) {
            continue;
        }
        // A new run begins when this chunk does not follow the last counted byte (after a skipped
        // or partial chunk) or when the run already holds 256 KiB; the first flush finds the run
        // empty and reads nothing.
        if (chunk != runEnd || runEnd - runStart >= kRun) {
            flush();
            runStart = chunk;
        }
        runEnd = chunk + count;
    }
    // Reads and hashes the last pending run before the MD5 is finished.
    flush();
    InfoDigest digest{};
    md5.finish(digest.data());
    return digest;
}

bool CImageHeaderSelector::VerifyDigest() const
{
    return ComputeDigest() == GetStoredDigest();
}

void CImageHeaderSelector::StampDigest(WORD word)
{
    const DWORD info = Current().GetInfoBlockOffset();
    BYTE bytes[2];
    vemo::protocol::storeU16(bytes, word);
    // The word goes in first; the digest is then computed over the image as it now stands and
    // written at offset + 2.
    image_.Write(info, bytes, 2, 0);
    const InfoDigest digest = ComputeDigest();
    image_.Write(info + 2, digest.data(), static_cast<DWORD>(digest.size()), 0);
}
