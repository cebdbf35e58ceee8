/*
 * Shared stream helpers: a block-copy loop behind copyStream, a seek calculator that rejects any
 * target outside zero to `limit`, and a Stat prefill. copyStream wraps the local copyBlocks, which
 * adds its progress into reference counters, so the caller learns how far a copy got even when a
 * Read or Write fails partway.
 */
#include "com/stream.h"

#include <memory>
#include <new>

namespace vemo::com {
namespace {

HRESULT copyBlocks(IStream* source, IStream* target, ULONGLONG count, ULONGLONG& read, ULONGLONG& written)
{
    if (source == nullptr || target == nullptr) {
        return STG_E_INVALIDPOINTER;
    }
    constexpr ULONG kBlock = 64 * 1024;
    // The buffer is the smaller of `count` and 64 KiB, so a 100-byte copy allocates 100 bytes. A
    // zero count returns before any allocation or Read.
    const ULONG blockSize = count < kBlock ? static_cast<ULONG>(count) : kBlock;
    if (blockSize == 0) {
        return S_OK;
    }
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[blockSize]);
    if (!buffer) {
        return E_OUTOFMEMORY;
    }
    while (read < count) {
        const ULONGLONG left = count - read;
        const ULONG want = left < blockSize ? static_cast<ULONG>(left) : blockSize;
        ULONG got = 0;
        HRESULT hr = source->Read(buffer.get(), want, &got);
        if (FAILED(hr)) {
            return hr;
        }
        // A zero-byte read counts as the end of the source, so S_OK can come back with `read`
        // below `count`.
        if (got == 0) {
            break;
        }
        read += got;
        ULONG put = 0;
        hr = target->Write(buffer.get(), got, &put);
        // This is added before the failure check, so bytes a failing Write still took are
        // reported.
        written += put;
        if (FAILED(hr)) {
            return hr;
        }
        // A short write with a success code is reported as a full medium.
        if (put != got) {
            return STG_E_MEDIUMFULL;
        }
    }
    return S_OK;
}

} // namespace

HRESULT copyStream(IStream* source, IStream* target, ULARGE_INTEGER count, ULARGE_INTEGER* read,
    ULARGE_INTEGER* written) noexcept
{
    ULONGLONG done = 0;
    ULONGLONG put = 0;
    const HRESULT hr = copyBlocks(source, target, count.QuadPart, done, put);
    if (read != nullptr) {
        read->QuadPart = done;
    }
    if (written != nullptr) {
        written->QuadPart = put;
    }
    return hr;
}

HRESULT seekTarget(DWORD origin, LONGLONG move, ULONGLONG current, ULONGLONG end, ULONGLONG limit,
    ULONGLONG* position) noexcept
{
    ULONGLONG base;
    switch (origin) {
    case STREAM_SEEK_SET: base = 0; break;
    case STREAM_SEEK_CUR: base = current; break;
    case STREAM_SEEK_END: base = end; break;
    default: return STG_E_INVALIDFUNCTION;
    }
    // |move| is formed without overflow, even for the most negative move.
    if ((move < 0 && static_cast<ULONGLONG>(-(move + 1)) + 1 > base)
        || (move > 0 && (base > limit || static_cast<ULONGLONG>(move) > limit - base))) {
        // Example: base 3 and move -5 give 4 + 1 = 5 > 3, so it is rejected, while move -3 lands
        // on 0. Base 10, limit 12 and move 3 are rejected because 3 > 12 - 10.
        return STG_E_INVALIDFUNCTION;
    }
    *position = base + static_cast<ULONGLONG>(move);
    return S_OK;
}

HRESULT beginStat(STATSTG* stat, DWORD flags, DWORD type, DWORD mode, ULONGLONG size) noexcept
{
    if (stat == nullptr) {
        return STG_E_INVALIDPOINTER;
    }
    // Only 0, 1 and 2 (default, no name, no open) pass.
    if (flags > STATFLAG_NOOPEN) {
        return STG_E_INVALIDFLAG;
    }
    *stat = STATSTG{};
    stat->type = type;
    stat->grfMode = mode;
    stat->cbSize.QuadPart = size;
    return S_OK;
}

} // namespace vemo::com
