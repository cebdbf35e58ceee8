// Moving whole files between a caller's stream and the phone, in both
// protocols. The stream arrives as IUnknown and may live in another process;
// it is used only through IStream.
#include <thread>

#include "com/bstr.h"
#include "com/stream.h"
#include "phone/efs/COrvelModEfs.h"
#include "phone/efs/efs2_commands.h"
#include "phone/efs/efs_errors.h"
#include "platform/time_scale.h"

namespace vemo::phone::efs {

namespace {

// Payload bytes per older-protocol write request.
constexpr std::size_t kOldBlock = 256;
// Bytes asked for or sent per EFS2 request; a read reply with fewer bytes ends the file.
constexpr std::size_t kEfs2Block = 512;
// Sleeps before later older-protocol attempts; oldAttempts indexes it by round - 1, so it needs at
// least kTries - 1 entries.
constexpr DWORD kBackOff[] = {1000, 2000, 4000, 8000};

// Returns an empty pointer when unknown is null or lacks IStream; query, if given, receives
// E_POINTER or the QueryInterface result so oldAttempts can tell a missing interface from other
// failures.
com::ComPtr<IStream> streamOf(IUnknown* unknown, HRESULT* query = nullptr)
{
    com::ComPtr<IStream> stream;
    const HRESULT hr = unknown == nullptr ? E_POINTER
                                          : unknown->QueryInterface(IID_IStream, stream.ReleaseAndGetVoidAddressOf());
    if (query != nullptr) {
        *query = hr;
    }
    return stream;
}

HRESULT rewind(IStream* stream)
{
    // Seeks to offset 0 without asking for the new position.
    LARGE_INTEGER zero{};
    return stream->Seek(zero, STREAM_SEEK_SET, nullptr);
}

HRESULT streamSize(IStream* stream, std::uint64_t& size)
{
    STATSTG stat{};
    // STATFLAG_NONAME means no name string is allocated that would need freeing.
    const HRESULT hr = stream->Stat(&stat, STATFLAG_NONAME);
    if (FAILED(hr)) {
        return hr;
    }
    size = stat.cbSize.QuadPart;
    return S_OK;
}

// Reads until `count` bytes or the end of the stream.
HRESULT readFully(IStream* stream, BYTE* buffer, ULONG count, ULONG& got)
{
    got = 0;
    // A short Read is continued for the rest; a zero-byte Read ends the loop with S_OK, so callers
    // compare got with count to detect an early end.
    while (got < count) {
        ULONG now = 0;
        const HRESULT hr = stream->Read(buffer + got, count - got, &now);
        if (FAILED(hr)) {
            return hr;
        }
        if (now == 0) {
            break;
        }
        got += now;
    }
    return S_OK;
}

} // namespace

template <class Transfer>
HRESULT COrvelModEfs::withTransferEnds(IUnknown* pStream, HRESULT noLink, HRESULT noStream, Transfer transfer)
{
    // The link is checked before the stream, so with neither present the caller gets noLink; the
    // stream is queried again on every call.
    const auto link = connection();
    if (!link) {
        return noLink;
    }
    const auto stream = streamOf(pStream);
    if (!stream) {
        return noStream;
    }
    // The raw pointers stay valid only while link and stream are held in this frame.
    return transfer(link.Get(), stream.Get());
}

// Writes a block the phone sent into the caller's stream, counting what the
// stream took.
HRESULT COrvelModEfs::storeReceived(IStream* stream, const BYTE* data, std::size_t count)
{
    // An empty block makes no Write call.
    if (count == 0) {
        return S_OK;
    }
    ULONG written = 0;
    const HRESULT hr = stream->Write(data, static_cast<ULONG>(count), &written);
    // Counted even when Write fails, so a partial write before an error is included.
    bytesTransferred_ += written;
    return hr;
}

// ------------------------------------------------------------ older protocol

HRESULT COrvelModEfs::oldWriteAttempt(const std::string& file, BYTE mode, EfsFileAttributes attrib, IUnknown* pStream)
{
    // The older protocol reports a missing link as E_FAIL and a missing stream as E_INVALIDARG.
    return withTransferEnds(pStream, E_FAIL, E_INVALIDARG, [&](IOrvelConnection* link, IStream* stream) -> HRESULT {
        std::uint64_t size64 = 0;
        if (FAILED(streamSize(stream, size64))) {
            return E_INVALIDARG;
        }
        // Narrowed to 32 bits because the request's size field is a u32.
        const auto size = static_cast<ULONG>(size64);
        if (const HRESULT hr = rewind(stream); FAILED(hr)) {
            return hr;
        }
        ULONG sent = 0;
        BYTE sequence = 0;
        bool first = true;
        // A do-while, so an empty stream still sends one request carrying mode, size, attributes
        // and name with zero data bytes.
        do {
            BYTE data[kOldBlock];
            // A 600-byte stream is sent as 256, 256 and 88 bytes, with the more flag 1, 1 and 0.
            const ULONG want = static_cast<ULONG>(std::min<std::uint64_t>(kOldBlock, size - sent));
            ULONG got = 0;
            // A short read is a failure because the first request has already told the phone the
            // full size.
            if (FAILED(readFully(stream, data, want, got)) || got != want) {
                return E_FAIL;
            }
            // Counted once read from the stream, before the phone has accepted the block.
            bytesTransferred_ += got;
            const bool more = sent + got < size;
            Packet request = oldRequest(OldOp::WriteFile);
            request.u8(sequence).u8(more ? 1 : 0);
            // Only the first request carries mode, size, attributes and name; later ones carry
            // only sequence, more flag and data.
            if (first) {
                request.u8(mode)
                    .u32(size)
                    .u16(attrib.attribute_mask)
                    .u8(attrib.buffering_option)
                    .u8(attrib.cleanup_option);
                request.name(file);
            }
            request.u16(got).bytes(std::span<const BYTE>(data, got));
            std::vector<BYTE> reply;
            // A rejected block ends this attempt; whether to try again is up to oldAttempts.
            if (const HRESULT hr = oldExchange(link, request, kOldWriteTimeout, reply); FAILED(hr)) {
                return hr;
            }
            sent += got;
            first = false;
            // 0 only for the first block: 1, 2, ... 255, 1, 2, ...
            sequence = sequence == 255 ? 1 : static_cast<BYTE>(sequence + 1);
        } while (sent < size);
        return S_OK;
    });
}

HRESULT COrvelModEfs::oldReadAttempt(const std::string& file, ULONG* pFileSize, IUnknown* pStream)
{
    return withTransferEnds(pStream, E_FAIL, E_INVALIDARG, [&](IOrvelConnection* link, IStream* stream) -> HRESULT {
        BYTE sequence = 0;
        ULONG total = 0;
        for (;;) {
            Packet request = oldRequest(OldOp::ReadFile);
            request.u8(sequence);
            if (sequence == 0) {
                request.name(file);
            }
            std::vector<BYTE> reply;
            if (const HRESULT hr = oldExchange(link, request, kRequestTimeout, reply); FAILED(hr)) {
                return hr;
            }
            const protocol::ByteReader fields(reply);
            // The first reply has the total size at offset 5 and the data length at 9; later
            // replies have the data length at 5.
            const bool firstBlock = sequence == 0;
            const std::size_t lengthAt = firstBlock ? 9 : 5;
            if (!fields.has(lengthAt, 2)) {
                return E_FAIL;
            }
            if (firstBlock) {
                total = fields.u32(5);
            }
            const std::size_t count = fields.u16(lengthAt);
            // The data length is the phone's word; the reply bounds it.
            if (!fields.has(lengthAt + 2, count)) {
                return E_FAIL;
            }
            if (const HRESULT hr = storeReceived(stream, reply.data() + lengthAt + 2, count); FAILED(hr)) {
                return hr;
            }
            // Ends on an empty block or when the more flag at byte 4 is zero, after that block's
            // data is stored.
            if (count == 0 || fields.u8(4) == 0) {
                break;
            }
            sequence = sequence == 255 ? 1 : static_cast<BYTE>(sequence + 1);
        }
        // Reports the size the phone gave in its first reply, not the count of bytes stored.
        if (pFileSize != nullptr) {
            *pFileSize = total;
        }
        // Rewound so the caller reads the file from its start.
        return rewind(stream);
    });
}

// ------------------------------------------------------------ EFS2

HRESULT COrvelModEfs::efs2WriteLoop(IOrvelConnection* link, ULONG descriptor, IStream* stream, std::uint64_t size)
{
    if (const HRESULT hr = rewind(stream); FAILED(hr)) {
        return ORVEL_E_EFS_BAD_STREAM;
    }
    std::uint64_t offset = 0;
    // With size 0 the loop runs until the stream reads empty, so a stream that reports zero size
    // is still written up to its end.
    while (offset < size || size == 0) {
        BYTE data[kEfs2Block];
        ULONG got = 0;
        if (FAILED(readFully(stream, data, kEfs2Block, got))) {
            return ORVEL_E_EFS_BAD_STREAM;
        }
        bytesTransferred_ += got;
        if (got == 0) {
            return S_OK;
        }
        // The phone may take less than it was sent: the rest goes again from
        // the offset it reached. A try that moves nothing is a failed try.
        ULONG done = 0;
        int failures = 0;
        while (done < got) {
            // failures restarts at 0 for each block, so kTries failed tries on one block end the
            // transfer.
            if (failures == kTries) {
                return ORVEL_E_EFS_TRANSFER_FAILED;
            }
            Packet request = efs2Request(efs2::kWrite);
            request.u32(descriptor)
                .u32(static_cast<ULONG>(offset))
                .bytes(std::span<const BYTE>(data + done, got - done));
            std::vector<BYTE> reply;
            // The reply buffer holds 20 bytes; a failed send, foreign header or shorter reply
            // counts as one failed try.
            if (FAILED(sendSync(link, request, 20, kRequestTimeout, reply)) || !echoesHeader(request, reply)
                || reply.size() < 20) {
                ++failures;
                continue;
            }
            const protocol::ByteReader fields(reply);
            const auto written = static_cast<std::int32_t>(fields.u32(efs2::kWriteCount));
            // If 512 bytes are sent and the phone reports 300 written, the next request sends the
            // remaining 212 at offset + 300; a negative, zero or too-large count counts as failed.
            if (fields.u32(efs2::kWriteError) != 0 || written <= 0 || static_cast<ULONG>(written) > got - done) {
                ++failures;
                continue;
            }
            done += static_cast<ULONG>(written);
            // offset is the file position, narrowed to 32 bits in each request.
            offset += static_cast<ULONG>(written);
        }
    }
    return S_OK;
}

HRESULT COrvelModEfs::efs2Write(const std::string& file, IUnknown* pStream)
{
    return withTransferEnds(pStream, ORVEL_E_EFS_NO_CONNECTION, ORVEL_E_EFS_BAD_STREAM,
        [&](IOrvelConnection* link, IStream* stream) -> HRESULT {
            std::uint64_t size = 0;
            if (FAILED(streamSize(stream, size))) {
                return ORVEL_E_EFS_STREAM_SIZE;
            }
            std::uint64_t freeBytes = 0;
            ULONG fsId = 0;
            // Free space is checked before opening, so a stream too large for the phone leaves the
            // file untouched.
            if (const HRESULT hr = statfsFree(file, freeBytes, fsId); FAILED(hr)) {
                return hr;
            }
            if (size > freeBytes) {
                return ORVEL_E_EFS_NO_SPACE;
            }
            ULONG descriptor = 0;
            if (const HRESULT hr = efs2Open(link, file, 0x241, 0x1B6, descriptor); FAILED(hr)) {
                return hr;
            }
            const HRESULT loop = efs2WriteLoop(link, descriptor, stream, size);
            // Close is attempted whenever the open succeeded, even after a failed loop; the loop's
            // error takes precedence.
            const HRESULT closed = efs2Close(link, descriptor);
            return FAILED(loop) ? loop : closed;
        });
}

HRESULT COrvelModEfs::efs2ReadLoop(IOrvelConnection* link, ULONG descriptor, IStream* stream, ULONG& total)
{
    ULONG offset = 0;
    for (;;) {
        Packet request = efs2Request(efs2::kRead);
        // Fields: descriptor, bytes wanted, file offset.
        request.u32(descriptor).u32(kEfs2Block).u32(offset);
        std::vector<BYTE> reply;
        std::int32_t count = -1;
        int failures = 0;
        // A non-zero errno returns at once without retrying; a bad or bounds-breaking reply only
        // uses up a try.
        for (; failures < kTries; ++failures) {
            if (FAILED(sendSync(link, request, 532, kRequestTimeout, reply)) || !echoesHeader(request, reply)
                || reply.size() < 20) {
                continue;
            }
            const protocol::ByteReader fields(reply);
            if (const ULONG error = fields.u32(efs2::kReadError); error != 0) {
                return mapEfs2Errno(error);
            }
            count = static_cast<std::int32_t>(fields.u32(efs2::kReadCount));
            // The count is the phone's word; the reply bounds it.
            if (count >= 0 && static_cast<std::size_t>(count) <= kEfs2Block
                && static_cast<std::size_t>(count) <= reply.size() - 20) {
                break;
            }
        }
        // failures reaches kTries only when no try broke out with a good count.
        if (failures == kTries) {
            return ORVEL_E_EFS_TRANSFER_FAILED;
        }
        if (FAILED(storeReceived(stream, reply.data() + 20, static_cast<std::size_t>(count)))) {
            return ORVEL_E_EFS_BAD_STREAM;
        }
        offset += static_cast<ULONG>(count);
        // A 1024-byte file reads as 512, 512, then 0: three requests and a total of 1024.
        if (static_cast<std::size_t>(count) != kEfs2Block) {
            break;
        }
    }
    total = offset;
    return S_OK;
}

HRESULT COrvelModEfs::efs2Read(const std::string& file, ULONG* pFileSize, IUnknown* pStream)
{
    return withTransferEnds(pStream, ORVEL_E_EFS_NO_CONNECTION, ORVEL_E_EFS_BAD_STREAM,
        [&](IOrvelConnection* link, IStream* stream) -> HRESULT {
            ULONG descriptor = 0;
            if (const HRESULT hr = efs2Open(link, file, 0, 0x124, descriptor); FAILED(hr)) {
                return hr;
            }
            ULONG total = 0;
            const HRESULT loop = efs2ReadLoop(link, descriptor, stream, total);
            const HRESULT closed = efs2Close(link, descriptor);
            // The loop's error is reported first, then the close's; outputs are set and the stream
            // rewound only when both succeeded.
            if (FAILED(loop)) {
                return loop;
            }
            if (FAILED(closed)) {
                return closed;
            }
            if (pFileSize != nullptr) {
                *pFileSize = total;
            }
            return rewind(stream);
        });
}

// ------------------------------------------------------------ the methods

// The older protocol's attempts: up to five, the later ones after a
// back-off of 1, 2, 4 and 8 s with the stream asked for again and rewound
// (and, for writes, the partly written file removed).
template <class Attempt>
HRESULT COrvelModEfs::oldAttempts(BSTR strFile, IUnknown* pStream, bool removeBetween, Attempt attempt)
{
    // last stays E_FAIL only if no attempt runs.
    HRESULT last = E_FAIL;
    for (int round = 0; round < kTries; ++round) {
        if (round > 0) {
            // The delay is scaled by the platform time scale.
            std::this_thread::sleep_for(platform::scaled(platform::Milliseconds(kBackOff[round - 1])));
            HRESULT query = S_OK;
            const auto stream = streamOf(pStream, &query);
            if (!stream) {
                // A stream that is null or lacks IStream on re-query returns the previous
                // attempt's error; any other query failure is returned itself.
                return query == E_NOINTERFACE || query == E_POINTER ? last : query;
            }
            if (const HRESULT hr = rewind(stream.Get()); FAILED(hr)) {
                return hr;
            }
            if (removeBetween) {
                // The partly written file is removed so the next attempt starts afresh;
                // RemoveFile's result is ignored.
                RemoveFile(strFile);
            }
        }
        // Each attempt asks for the stream again itself through withTransferEnds.
        last = attempt();
        if (SUCCEEDED(last)) {
            return S_OK;
        }
    }
    return last;
}

HRESULT COrvelModEfs::WriteFile(BSTR strFile, BYTE mode, EfsFileAttributes attrib, IUnknown* pStream)
{
    const std::string file(com::bstrView(strFile));
    // EFS2 goes straight to its per-block retries with no back-off rounds; an unknown file system
    // fails at once.
    switch (kind()) {
    case FsKind::Efs2: return efs2Write(file, pStream);
    case FsKind::None: return E_FAIL;
    case FsKind::Old: break;
    }
    return oldAttempts(strFile, pStream, true, [&] { return oldWriteAttempt(file, mode, attrib, pStream); });
}

HRESULT COrvelModEfs::ReadFile(BSTR strFile, ULONG* pFileSize, IUnknown* pStream)
{
    const std::string file(com::bstrView(strFile));
    switch (kind()) {
    case FsKind::Efs2: return efs2Read(file, pFileSize, pStream);
    case FsKind::None: return E_FAIL;
    case FsKind::Old: break;
    }
    return oldAttempts(strFile, pStream, false, [&] { return oldReadAttempt(file, pFileSize, pStream); });
}

HRESULT COrvelModEfs::CreateDirAndWriteFile(BSTR strFile, BYTE, EfsFileAttributes attrib, IUnknown* pStream)
{
    // An empty result means there is no folder to make.
    const std::string dir = directoryToCreate(com::bstrView(strFile));
    if (!dir.empty()) {
        // "Already there" is no reason to stop: older status 7, EFS2 errno 3,
        // and the POSIX EEXIST (17) that EFS2 phones answer as well.
        const HRESULT hr = CreateDir(com::Bstr(dir).get());
        if (FAILED(hr) && hr != mapOldStatus(7) && hr != mapEfs2Errno(3) && hr != mapEfs2Errno(17)) {
            return hr;
        }
    }
    // The caller's mode is ignored; mode 1 is always passed.
    return WriteFile(strFile, 1, attrib, pStream);
}

} // namespace vemo::phone::efs
