// Whole-file EFS2 transfers of the command object (phone to PC file, PC file
// or memory to phone) and the listing of a phone folder. Every exchange has
// its request and reply in local buffers, the fixed transfer time-out, and
// up to five tries where the protocol allows a retry. Everything the phone
// reports is checked before it moves an offset or sizes a copy.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>

#include "client/core/Diag_FTM.h"
#include "client/core/text_copy.h"
#include "protocol/efs2.h"
#include "protocol/byte_io.h"
#include "platform/file.h"

namespace efs2 = vemo::protocol::efs2;
using vemo::client::orEmpty;
using vemo::platform::File;
using vemo::protocol::ByteReader;
using vemo::protocol::ByteWriter;
using vemo::protocol::storeU32;

namespace {

// Most entries one listing takes: a phone that never ends its folder must
// not grow the list without end.
constexpr std::size_t kMaxFolderEntries = 65536;

// Header and 32-bit fields of a transfer request; the number of bytes used.
std::size_t startRequest(unsigned char* request, std::uint16_t command)
{
    // Only the header goes through the writer, which is bounded to efs2::kHeaderSize bytes;
    // callers store their own fields at the returned count or at fixed offsets after it.
    ByteWriter out(request, efs2::kHeaderSize);
    efs2::header(out, static_cast<efs2::Command>(command));
    return out.size();
}

// Entry kinds of a listing from the phone's entry types.
std::uint8_t entryKind(std::uint32_t phoneType)
{
    // This maps the raw phone type: 0 gives kind 1, 2 gives kind 2, and any other type gives 0.
    // IterateEFS2Entries applies its filter to the raw type before this mapping.
    switch (phoneType) {
    case 0: return 1;
    case 2: return 2;
    default: return 0;
    }
}

} // namespace

// Where a whole-file write takes its blocks: a local file read at the
// offsets the phone asks for, or a caller's memory block.
class Diag_FTM::Efs2Source {
public:
    // This is the file-backed source. It owns the open file for the whole transfer and keeps the
    // path for progress reports; memory_ stays null, which is what sends read to the file branch.
    Efs2Source(File file, std::string path)
        : file_(std::move(file))
        , path_(std::move(path))
    {
    }
    // This is the memory-backed source. EFS2WriteEntireFile only asks for bytes below the size its
    // caller gave, so the block must be at least that long; path_ stays empty.
    explicit Efs2Source(const unsigned char* memory)
        : memory_(memory)
    {
    }
    // Exactly `count` bytes from `offset`; false when they cannot be had
    // (the local file shrank or cannot be read).
    bool read(std::uint32_t offset, unsigned char* block, std::size_t count) const
    {
        // A non-null memory_ selects the memory copy, which has no failure case of its own.
        if (memory_ != nullptr) {
            std::memcpy(block, memory_ + offset, count);
            return true;
        }
        // Reading at an absolute offset lets a block be fetched again from any point. A short read
        // fails just as an error does.
        const auto got = file_.readAt(offset, block, count);
        return got.ok() && *got == count;
    }
    // The local file's path, empty for memory.
    const char* path() const { return path_.c_str(); }

private:
    // Exactly one of the two sources is set: file_ and path_ for a local file, or memory_ for a
    // caller's block.
    File file_;
    std::string path_;
    const unsigned char* memory_ = nullptr;
};

// One synchronous exchange with the EFS2 request code and the fixed time-out. It gives nullopt
// when SendSync fails; otherwise it gives the reply length.
std::optional<unsigned short> Diag_FTM::efs2Exchange(const unsigned char* request, unsigned short requestSize,
    unsigned char* reply, unsigned short replyRoom)
{
    // size goes in as the room available and comes back as the length SendSync reports.
    unsigned short size = replyRoom;
    if (!SendSync(requestSize, request, &size, reply, efs2::kRequestCode, efs2::kRequestTimeoutMs, 0)) {
        return std::nullopt;
    }
    // Clamping to replyRoom keeps every ByteReader built on the result inside its buffer, even if
    // the reported length is larger.
    return std::min(size, replyRoom);
}

// At most one callback hears of the progress, and the one registered with a user pointer takes
// precedence. Callers pass 4 for reads and 5 for writes; with no callback registered, nothing
// happens.
void Diag_FTM::efsProgress(int iOperation, const char* sLocalFile, std::uint32_t iDone, std::uint32_t iTotal)
{
    if (m_pfnEfsTransferProgress != nullptr) {
        m_pfnEfsTransferProgress("", orEmpty(sLocalFile), iOperation, 0, iDone, iTotal, m_pEfsCallbackUser);
    } else if (m_pfnFrontendsTransferProgress != nullptr) {
        m_pfnFrontendsTransferProgress("", orEmpty(sLocalFile), iOperation, 0, iDone, iTotal);
    }
}

namespace {

// The phone's error number as the file functions answer it: negated, kept
// within 16 bits so that it never meets the library's own answers.
std::int32_t efsError(const ByteReader& view, std::size_t at)
{
    // A failed exchange gives a zero-length view, so it also ends up here as no answer.
    if (!view.has(at, 4)) {
        return Diag_FTM::kEfsNoAnswer;
    }
    const std::uint32_t error = view.u32(at);
    // Example: error 2 gives -2, error 0x12345 is capped and gives -65535, and 0 means success.
    return error == 0 ? 0 : -static_cast<std::int32_t>(std::min<std::uint32_t>(error, 0xFFFF));
}

} // namespace

std::int32_t Diag_FTM::EFS2FileOpen(const char* sPath, std::uint32_t iOpenFlags, std::uint32_t iMode,
    std::uint32_t* piHandle)
{
    // A null path is handled as an empty one.
    const std::size_t length = std::strlen(orEmpty(sPath));
    // A null out-pointer, or a path that would not fit with its terminator and the fields before
    // it, fails before anything is sent.
    if (piHandle == nullptr || length + 13 > efs2::kMaxRequest) {
        return kEfsLocalFileError;
    }
    unsigned char request[efs2::kMaxRequest];
    std::size_t used = startRequest(request, efs2::kOpen);
    storeU32(request + used, iOpenFlags);
    storeU32(request + used + 4, iMode);
    used += 8;
    // The terminator is copied too, so the phone receives a NUL-terminated path.
    std::memcpy(request + used, orEmpty(sPath), length + 1);
    used += length + 1;
    unsigned char reply[64];
    std::int32_t error = kEfsNoAnswer;
    // Both a missing answer and an error the phone reports are tried again, up to kTries times;
    // the first success ends the loop.
    for (int attempt = 0; attempt < efs2::kTries && error != 0; ++attempt) {
        const auto size = efs2Exchange(request, static_cast<unsigned short>(used), reply, sizeof reply);
        const ByteReader view(reply, size.value_or(0));
        error = efsError(view, efs2::kOpenError);
        // The handle is stored only on success, so *piHandle keeps its old value when every try
        // fails.
        if (error == 0) {
            *piHandle = view.u32(efs2::kOpenHandle);
        }
    }
    return error;
}

std::int32_t Diag_FTM::EFS2FileClose(std::uint32_t iHandle)
{
    // The request is the header followed by the 4-byte handle, eight bytes in all.
    unsigned char request[8];
    const std::size_t used = startRequest(request, efs2::kClose);
    storeU32(request + used, iHandle);
    unsigned char reply[64];
    std::int32_t error = kEfsNoAnswer;
    for (int attempt = 0; attempt < efs2::kTries && error != 0; ++attempt) {
        const auto size = efs2Exchange(request, sizeof request, reply, sizeof reply);
        // The error follows the header directly. The retry rule is the same as for the open.
        error = efsError(ByteReader(reply, size.value_or(0)), efs2::kHeaderSize);
    }
    return error;
}

std::int32_t Diag_FTM::EFS2ReadEntireFile(std::uint32_t iHandle, std::uint32_t* piSize, const char* sLocalFile)
{
    // A file of the phone: for its owner only.
    auto opened = File::open(sLocalFile, File::Access::Write, File::Disposition::CreateAlways,
        File::Sharing::OwnerOnly);
    // CreateAlways truncates any existing local file before the first block arrives.
    if (!opened.ok()) {
        m_log.LogMessage(LOG_RET, "EFS Read: cannot create %s: %s", sLocalFile, opened.error().message().c_str());
        return kEfsLocalFileError;
    }
    File local = std::move(*opened);
    // The handle goes at byte 4 and the block size at byte 8; the offset at byte 12 is rewritten
    // each round.
    unsigned char request[16];
    startRequest(request, efs2::kRead);
    storeU32(request + 4, iHandle);
    storeU32(request + 8, efs2::kReadBlock);
    unsigned char reply[efs2::kReadHeader + efs2::kReadBlock];
    std::uint32_t offset = 0;
    std::uint32_t count = 0;
    do {
        // The abort flag is checked before each block. Breaking out still sets *piSize, and the
        // local file is then removed.
        if (m_iEfsAbort != 0) {
            break;
        }
        storeU32(request + 12, offset);
        const auto size = efs2Exchange(request, sizeof request, reply, sizeof reply);
        const ByteReader view(reply, size.value_or(0));
        // A failed exchange, or a reply shorter than the read header, ends the read.
        if (!size || !view.has(0, efs2::kReadHeader)) {
            return kEfsNoAnswer; // the part read so far stays
        }
        if (const std::int32_t error = efsError(view, efs2::kReadError); error != 0) {
            return error;
        }
        // count is what the phone says this reply carries. The checks below also keep offset +
        // count from wrapping the 32-bit offset.
        count = view.u32(efs2::kReadCount);
        // A count beyond what was asked or what the reply carries, or data
        // for another offset, makes no sense: take none of it.
        if (view.u32(efs2::kReadOffset) != offset || count > efs2::kReadBlock || count > *size - efs2::kReadHeader
            || count > std::numeric_limits<std::uint32_t>::max() - offset) {
            m_log.LogMessage(LOG_RET, "EFS Read: the phone reported %u bytes at offset %u for offset %u", count,
                view.u32(efs2::kReadOffset), offset);
            return kEfsNoAnswer;
        }
        // A zero count writes nothing and also ends the loop, because only a full kReadBlock asks
        // for more.
        if (count > 0 && !local.writeAt(offset, reply + efs2::kReadHeader, count).ok()) {
            m_log.LogMessage(LOG_RET, "EFS Read: cannot write %s", sLocalFile);
            return kEfsLocalFileError;
        }
        // Example: a file of kReadBlock + 10 bytes takes two rounds. The second round returns 10,
        // offset ends at kReadBlock + 10, and the loop stops.
        offset += count;
        // The offset serves as both the amount done and the total, because the full size is known
        // only once a short block arrives.
        efsProgress(4, sLocalFile, offset, offset);
        m_log.LogMessage(LOG_RET, " EFS Read Transferred %d", static_cast<int>(offset));
    } while (count == efs2::kReadBlock);
    *piSize = offset;
    // The file is closed first so that an aborted transfer can remove it.
    local.close();
    // On an abort, no partial local file remains, and the caller gets a failure even though
    // *piSize was set.
    if (m_iEfsAbort != 0) {
        std::error_code ignored;
        std::filesystem::remove(sLocalFile, ignored);
        return kEfsLocalFileError;
    }
    return 0;
}

bool Diag_FTM::PerformEFS2ReadOp(const char* sEFS_File, std::uint32_t* piSize, const char* sLocalFile)
{
    std::string local = orEmpty(sLocalFile);
    // Example: "/a/b.txt" saves to "b.txt", while "/a/" gives an empty name and fails before any
    // request is sent.
    if (local.empty()) {
        // The file's own name, in the current folder.
        std::string folder;
        EfsFnSplit(orEmpty(sEFS_File), folder, local);
        if (local.empty() || local == "." || local == "..") {
            return false;
        }
    }
    std::uint32_t handle = 0;
    if (EFS2FileOpen(sEFS_File, efs2::kReadOpenFlags, efs2::kReadOpenMode, &handle) != 0) {
        return false;
    }
    // The close is sent even when the read fails, so the phone's handle is always given back; both
    // must succeed.
    const bool read = EFS2ReadEntireFile(handle, piSize, local.c_str()) == 0;
    const bool closed = EFS2FileClose(handle) == 0;
    return read && closed;
}

template <class Transfer>
bool Diag_FTM::wholeEfsFileCall(const char* mainEntry, const char* frontendsEntry, const char* mainResult,
    const char* sLocalFile, const char* sEFS_File, Transfer transfer)
{
    // The front ends' build names the method and writes no result line.
    const bool main = m_build == SarnBuild::Main;
    m_log.LogMessage(LOG_FN, main ? mainEntry : frontendsEntry, orEmpty(sLocalFile), orEmpty(sEFS_File));
    // The flag is cleared before each transfer so that an earlier abort does not stop this one.
    // The entry formats take the local file first, then the EFS file.
    m_iEfsAbort = 0;
    const bool passed = transfer();
    if (main) {
        m_log.LogMessage(LOG_RET, mainResult, passed ? "PASS" : "FAIL");
    }
    return passed;
}

bool Diag_FTM::EFS2_DIAG_READ_FILE(const char* sLocalFile, const char* sEFS_File)
{
    return wholeEfsFileCall("SARN_EfsRead( sLocalFile = %s, sEFS_File = %s)",
        "SARN_EFS2_DIAG_READ_FILE( sLocalFile = %s, sEFS_File = %s)", "SARN_EfsRead() - %s", sLocalFile, sEFS_File,
        [&] {
            std::uint32_t size = 0;
            // The size read is discarded; a null EFS path fails without any exchange.
            return sEFS_File != nullptr && PerformEFS2ReadOp(sEFS_File, &size, sLocalFile);
        });
}

std::int32_t Diag_FTM::EFS2WriteEntireFile(std::uint32_t iHandle, Efs2Source& source, std::uint32_t iSize)
{
    // Layout: the handle goes at byte 4, the offset at byte 8, and up to kWriteBlock data bytes
    // from byte 12.
    unsigned char request[12 + efs2::kWriteBlock];
    startRequest(request, efs2::kWrite);
    storeU32(request + 4, iHandle);
    unsigned char reply[efs2::kWriteReply];
    std::uint32_t offset = 0;
    while (offset < iSize) {
        // An abort returns 0 here; writeEfsFile checks the flag itself afterwards and turns it
        // into a failure.
        if (m_iEfsAbort != 0) {
            return 0;
        }
        // The next block always starts where the phone says it has written
        // up to, so a short write is sent again from there.
        const std::uint32_t block = std::min(efs2::kWriteBlock, iSize - offset);
        // The block is read from the source again each round at the current offset, so after a
        // short write the unsent tail is what gets sent.
        if (!source.read(offset, request + 12, block)) {
            m_log.LogMessage(LOG_RET, "EFS Write: the source could not be read at offset %u", offset);
            return kEfsLocalFileError;
        }
        storeU32(request + 8, offset);
        std::uint32_t written = 0;
        bool sent = false;
        // error starts as no answer, so running out of tries without any reply reports
        // kEfsNoAnswer.
        std::int32_t error = kEfsNoAnswer;
        // A missing answer, an error from the phone, or a reply that makes no progress each uses
        // up one of the kTries per block.
        for (int attempt = 0; attempt < efs2::kTries && !sent; ++attempt) {
            const auto size = efs2Exchange(request, static_cast<unsigned short>(12 + block), reply, sizeof reply);
            const ByteReader view(reply, size.value_or(0));
            if (!size || !view.has(0, efs2::kWriteReply)) {
                error = kEfsNoAnswer;
                continue;
            }
            if (error = efsError(view, efs2::kWriteError); error != 0) {
                continue;
            }
            // This reset means a reply that is free of errors but rejected for its count still
            // ends as kEfsNoAnswer if the tries run out.
            error = kEfsNoAnswer;
            written = view.u32(efs2::kWriteCount);
            // Nothing written, more than was sent (-1 among it) or another
            // offset is no progress the transfer can build on.
            sent = written > 0 && written <= block && view.u32(efs2::kWriteOffset) == offset;
            if (!sent) {
                m_log.LogMessage(LOG_RET, "EFS Write: the phone reported %u of %u bytes at offset %u", written, block,
                    view.u32(efs2::kWriteOffset));
            }
        }
        if (!sent) {
            return error;
        }
        // Example: if a 100-byte block is acknowledged as 60 written, offset moves by 60, and the
        // next round reads and sends from there.
        offset += written;
        // The path is empty for a memory source.
        efsProgress(5, source.path(), offset, iSize);
        m_log.LogMessage(LOG_RET, " EFS Read Transferred %d / %d bytes", static_cast<int>(offset),
            static_cast<int>(iSize));
    }
    return 0;
}

std::int32_t Diag_FTM::StatFSAvailSpace(const char* sPath, std::uint64_t* piAvailable)
{
    const std::size_t length = std::strlen(orEmpty(sPath));
    // A null out-pointer, or a path that would not fit with its terminator, is a local error.
    // There is only one exchange, with no retry.
    if (piAvailable == nullptr || length + 5 > efs2::kMaxRequest) {
        return kEfsLocalFileError;
    }
    unsigned char request[efs2::kMaxRequest];
    const std::size_t used = startRequest(request, efs2::kFileSystemStatus);
    std::memcpy(request + used, orEmpty(sPath), length + 1);
    unsigned char reply[efs2::kStatFsReply];
    const auto size = efs2Exchange(request, static_cast<unsigned short>(used + length + 1), reply, sizeof reply);
    const ByteReader view(reply, size.value_or(0));
    // A missing or short reply gives kEfsNoAnswer through efsError.
    const std::int32_t error = efsError(view, efs2::kStatFsError);
    if (error != 0) {
        return error;
    }
    // A phone that reports success must also tell its space.
    if (!view.has(0, efs2::kStatFsAvailable + 4)) {
        return kEfsNoAnswer;
    }
    *piAvailable = std::uint64_t{view.u32(efs2::kStatFsBlockSize)} * view.u32(efs2::kStatFsAvailable);
    return 0;
}

std::int64_t Diag_FTM::FreeSpaceAt(const char* sPath)
{
    std::uint64_t available = 0;
    const std::int32_t error = StatFSAvailSpace(sPath, &available);
    // No answer or a local error is a failure; any other error the phone reports means the space
    // is unknown.
    if (error == kEfsNoAnswer || error == kEfsLocalFileError) {
        return kFreeSpaceFailed;
    }
    return error != 0 ? kFreeSpaceUnknown : static_cast<std::int64_t>(available);
}

bool Diag_FTM::roomFor(const char* sEFS_File, std::uint32_t iSize)
{
    // The front ends' build asks at the target path. The main build asks at the empty path and
    // needs an exact success.
    if (m_build == SarnBuild::Frontends) {
        // The space at the target; a phone that cannot tell lets it pass.
        const std::int64_t available = FreeSpaceAt(sEFS_File);
        return available == kFreeSpaceUnknown || (available >= 0 && available >= std::int64_t{iSize});
    }
    std::uint64_t available = 0;
    // In the main build, any failure to get the space refuses the write.
    return StatFSAvailSpace("", &available) == 0 && available >= iSize;
}

std::int32_t Diag_FTM::writeEfsFile(const char* sEFS_File, Efs2Source& source, std::uint32_t iSize)
{
    // A failed space check returns kEfsNoAnswer without opening anything on the phone.
    if (!roomFor(sEFS_File, iSize)) {
        m_log.LogMessage(LOG_RET, "EFS Write: the phone has not room for %u bytes", iSize);
        return kEfsNoAnswer;
    }
    std::uint32_t handle = 0;
    if (const std::int32_t error = EFS2FileOpen(sEFS_File, efs2::kWriteOpenFlags, efs2::kWriteOpenMode, &handle);
        error != 0) {
        return error;
    }
    // The close is sent whatever the write returned, and the write's error takes precedence over
    // the close's.
    const std::int32_t written = EFS2WriteEntireFile(handle, source, iSize);
    const std::int32_t closed = EFS2FileClose(handle);
    if (m_iEfsAbort != 0) {
        // An aborted transfer leaves no part of the file behind, and fails.
        EFS2_DIAG_UNLINK(sEFS_File);
        return kEfsLocalFileError;
    }
    return written != 0 ? written : closed;
}

std::int32_t Diag_FTM::PerformEFS2WriteOp(const char* sEFS_File, const char* sLocalFile, int iSizeMode,
    std::uint32_t iSize)
{
    if (sEFS_File == nullptr || sLocalFile == nullptr) {
        return kEfsLocalFileError;
    }
    auto opened = File::open(sLocalFile, File::Access::Read, File::Disposition::OpenExisting);
    if (!opened.ok()) {
        m_log.LogMessage(LOG_RET, "EFS Write: cannot open %s: %s", sLocalFile, opened.error().message().c_str());
        return kEfsLocalFileError;
    }
    const auto info = opened->info();
    // The protocol's sizes are 32-bit, so a larger local file cannot be described.
    if (!info.ok() || info->size > std::numeric_limits<std::uint32_t>::max()) {
        return kEfsLocalFileError;
    }
    std::uint32_t size = 0;
    // Mode 0 sends the whole file, and mode 1 sends the first iSize bytes if the file has that
    // many. Example: for a 500-byte file, iSize 200 sends 200 bytes and iSize 600 fails.
    if (iSizeMode == 0) {
        size = static_cast<std::uint32_t>(info->size);
    } else if (iSizeMode == 1 && iSize <= info->size) {
        size = iSize;
    } else {
        return kEfsLocalFileError;
    }
    if (size == 0) {
        // Nothing to send: an empty file is not written (the front ends'
        // build counts it as written).
        m_log.LogMessage(LOG_RET, "EFS Write: %s is empty", sLocalFile);
        return m_build == SarnBuild::Frontends ? 0 : kEfsLocalFileError;
    }
    // The open file moves into the source, so it stays open for the whole transfer.
    Efs2Source source(std::move(*opened), sLocalFile);
    return writeEfsFile(sEFS_File, source, size);
}

bool Diag_FTM::EFS2_DIAG_WRITE_FILE(const char* sEFS_File, const char* sLocalFile)
{
    return wholeEfsFileCall("SARN_EfsWrite( sLocalFile = %s, sEFS_File = %s)",
        "SARN_EFS2_DIAG_WRITE_FILE( sLocalFile = %s, sEFS_File = %s)", "SARN_EfsWrite() - %s", sLocalFile, sEFS_File,
        [&] { return PerformEFS2WriteOp(sEFS_File, sLocalFile, 0, 0) == 0; });
}

bool Diag_FTM::EFS2_DIAG_WRITE_FILE_MEM(const unsigned char* pLocalFile, std::uint32_t iSize, const char* sEFS_File)
{
    m_log.LogMessage(LOG_FN, "Diag_FTM::EFS2_DIAG_WRITE_FILE_MEM( pLocalFile = %p, iSize=%ld, sEFS_File = %s)",
        static_cast<const void*>(pLocalFile), static_cast<long>(iSize), orEmpty(sEFS_File));
    m_iEfsAbort = 0;
    // A zero size succeeds before the null checks. This path does not go through wholeEfsFileCall,
    // so no result line is logged.
    if (iSize == 0) {
        return true; // nothing to send
    }
    if (sEFS_File == nullptr || pLocalFile == nullptr) {
        return false;
    }
    Efs2Source source(pLocalFile);
    return writeEfsFile(sEFS_File, source, iSize) == 0;
}

bool Diag_FTM::IterateEFS2Entries(const char* sFolderPath, std::vector<Efs2DirItem>& items, std::uint8_t iKindFilter)
{
    const std::string folder = orEmpty(sFolderPath);
    // An empty folder opens "/", but names are still joined onto the empty folder string.
    const std::string opened = folder.empty() ? "/" : folder;
    if (opened.size() + 5 > efs2::kMaxRequest) {
        return false;
    }
    unsigned char request[efs2::kMaxRequest];
    std::size_t used = startRequest(request, efs2::kOpenFolder);
    std::memcpy(request + used, opened.c_str(), opened.size() + 1);
    used += opened.size() + 1;
    unsigned char reply[CommandPacket::kCapacity];
    std::uint32_t handle = 0;
    bool open = false;
    for (int attempt = 0; attempt < efs2::kTries && !open; ++attempt) {
        const auto size = efs2Exchange(request, static_cast<unsigned short>(used), reply, sizeof reply);
        const ByteReader view(reply, size.value_or(0));
        // Success needs a zero at byte 8 of the reply. The handle at byte 4 is read on every try
        // but used only once the folder is open.
        open = size && view.has(8, 4) && view.u32(8) == 0;
        handle = view.u32(4);
    }
    if (!open) {
        return false;
    }

    // This reuses the reply buffer, retries until the phone reports a zero error, and gives false
    // if every try fails.
    auto closeFolder = [&] {
        unsigned char closing[8];
        storeU32(closing + startRequest(closing, efs2::kCloseFolder), handle);
        for (int attempt = 0; attempt < efs2::kTries; ++attempt) {
            const auto size = efs2Exchange(closing, sizeof closing, reply, sizeof reply);
            const ByteReader view(reply, size.value_or(0));
            if (size && view.has(efs2::kHeaderSize, 4) && view.u32(efs2::kHeaderSize) == 0) {
                return true;
            }
        }
        return false;
    };

    unsigned char entry[12];
    startRequest(entry, efs2::kReadFolder);
    storeU32(entry + 4, handle);
    // This avoids a doubled slash: both "/a/" and "/a" joined with "b" give "/a/b".
    const bool separator = !folder.empty() && folder.back() == '/';
    // sequence starts at 1 and rises for filtered-out entries too, so each entry is asked for
    // once.
    for (std::uint32_t sequence = 1;; ++sequence) {
        // items is appended to, never cleared, so entries the caller already had count toward the
        // limit.
        if (items.size() >= kMaxFolderEntries) {
            m_log.LogMessage(LOG_RET, "EFS Directory: more than %zu entries in %s", kMaxFolderEntries, opened.c_str());
            closeFolder();
            return false;
        }
        storeU32(entry + 8, sequence);
        std::optional<unsigned short> size;
        bool read = false;
        for (int attempt = 0; attempt < efs2::kTries && !read; ++attempt) {
            size = efs2Exchange(entry, sizeof entry, reply, sizeof reply);
            const ByteReader view(reply, size.value_or(0));
            // An entry is taken only when the reply reaches the name field, the field at byte 4 is
            // non-zero and the field at byte 12 is zero.
            read = size && view.has(0, efs2::kFolderEntryName) && view.u32(4) != 0 && view.u32(12) == 0;
        }
        if (!read) {
            // The folder handle is the phone's: give it back before failing.
            closeFolder();
            return false;
        }
        const ByteReader view(reply, *size);
        const std::string_view name = view.text(efs2::kFolderEntryName);
        // An empty name ends the listing; the folder close then decides the result.
        if (name.empty()) {
            break;
        }
        const std::uint32_t type = view.u32(16);
        // Filter 255 takes every entry; otherwise the raw phone type must equal the filter.
        if (iKindFilter != 255 && type != iKindFilter) {
            continue;
        }
        // Fields of the item that are not set below keep their default values.
        Efs2DirItem item;
        item.sFullPath = folder;
        if (name.front() != '/' && !separator) {
            item.sFullPath += '/';
        }
        item.sFullPath += name;
        item.iEntryKind = entryKind(type);
        item.iSize = view.u32(24);
        item.iChangeTime = view.u32(36);
        items.push_back(std::move(item));
    }
    return closeFolder();
}

bool Diag_FTM::EFS2_DIAG_ENUM_DIR(const char* sFolderPath)
{
    m_log.LogMessage(LOG_FN, "SARN_EfsDirectory( sFolderPath = %s )", orEmpty(sFolderPath));
    std::vector<Efs2DirItem> items;
    // The whole listing is gathered first, so a failure part-way through reports no entries.
    if (sFolderPath == nullptr || !IterateEFS2Entries(sFolderPath, items, 255)) {
        m_log.LogMessage(LOG_RET, "SARN_EfsDirectory( sFolderPath = %s ) - Failed", orEmpty(sFolderPath));
        return false;
    }
    // The entry log lines appear only when one of the callbacks is registered, and the callback
    // with a user pointer takes precedence.
    if (m_pfnEfsDirectoryEntry != nullptr || m_pfnFrontendsDirectoryEntry != nullptr) {
        for (const Efs2DirItem& item : items) {
            if (m_pfnEfsDirectoryEntry != nullptr) {
                m_pfnEfsDirectoryEntry(item.sFullPath.c_str(), item.iEntryKind, item.iAttributeMask,
                    item.iBufferingOption, item.iCleanupOption, item.iChangeTime, item.iSize, m_pEfsCallbackUser);
            } else {
                m_pfnFrontendsDirectoryEntry(item.sFullPath.c_str(), item.iEntryKind, item.iAttributeMask,
                    item.iBufferingOption, item.iCleanupOption, item.iChangeTime, item.iSize);
            }
            m_log.LogMessage(LOG_RET, " EFS DIR - '%s' %d bytes", item.sFullPath.c_str(), static_cast<int>(item.iSize));
        }
    }
    return true;
}

void Diag_FTM::EfsFnSplit(const std::string& sPath, std::string& sFolder, std::string& sName)
{
    // The folder keeps its trailing slash. Example: "/a/b.txt" gives "/a/" and "b.txt", "b.txt"
    // gives "" and "b.txt", and "/a/" gives "/a/" and "".
    const std::size_t slash = sPath.rfind('/');
    if (slash == std::string::npos) {
        sFolder.clear();
        sName = sPath;
        return;
    }
    sFolder = sPath.substr(0, slash + 1);
    sName = sPath.substr(slash + 1);
}

bool Diag_FTM::EfsIsLegalName(const std::string& sPath)
{
    std::string folder;
    std::string name;
    EfsFnSplit(sPath, folder, name);
    // Only lengths are checked: at most 128 for the whole path and 80 for the last component.
    // Characters are not examined.
    return sPath.size() <= 128 && name.size() <= 80;
}
