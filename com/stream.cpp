#include "com/stream.h"

#include <memory>
#include <new>

namespace vemo::com {

HRESULT copyStream(IStream* source, IStream* target, ULONGLONG count, ULONGLONG* read, ULONGLONG* written) noexcept
{
    *read = 0;
    *written = 0;
    if (source == nullptr || target == nullptr) {
        return STG_E_INVALIDPOINTER;
    }
    constexpr ULONG kBlock = 64 * 1024;
    const ULONG blockSize = count < kBlock ? static_cast<ULONG>(count) : kBlock;
    if (blockSize == 0) {
        return S_OK;
    }
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[blockSize]);
    if (!buffer) {
        return E_OUTOFMEMORY;
    }
    while (*read < count) {
        const ULONGLONG left = count - *read;
        const ULONG want = left < blockSize ? static_cast<ULONG>(left) : blockSize;
        ULONG got = 0;
        HRESULT hr = source->Read(buffer.get(), want, &got);
        if (FAILED(hr)) {
            return hr;
        }
        if (got == 0) {
            break;
        }
        *read += got;
        ULONG put = 0;
        hr = target->Write(buffer.get(), got, &put);
        *written += put;
        if (FAILED(hr)) {
            return hr;
        }
        if (put != got) {
            return STG_E_MEDIUMFULL;
        }
    }
    return S_OK;
}

} // namespace vemo::com
