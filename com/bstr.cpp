/*
 * Allocates, measures and frees BSTRs in task memory, each as one block holding a 32-bit byte
 * length, the text and a terminating zero. Every allocation goes through allocate, and header
 * steps back from the text pointer to the block start, which SysFreeString hands to CoTaskMemFree
 * and SysStringLen reads the length from.
 */
#include "com/bstr.h"

#include <cstdint>
#include <cstring>

#include "com/task_memory.h"

namespace {

// Bytes before the text: the 32-bit length.
constexpr std::size_t kPrefix = sizeof(std::uint32_t);
// With length at most this, kPrefix + length + 1 is at most 0xFFFFFFFF, so both the block size and
// the stored length fit in 32 bits.
constexpr std::size_t kMaxLength = 0xFFFFFFFFu - kPrefix - 1;

std::uint32_t* header(BSTR bstr)
{
    return reinterpret_cast<std::uint32_t*>(bstr - kPrefix);
}

BSTR allocate(const char* text, std::size_t length)
{
    if (length > kMaxLength) {
        return nullptr;
    }
    auto* block = static_cast<char*>(CoTaskMemAlloc(kPrefix + length + 1));
    if (block == nullptr) {
        return nullptr;
    }
    const auto stored = static_cast<std::uint32_t>(length);
    // Copied byte by byte, so the length needs no alignment at the block start.
    std::memcpy(block, &stored, kPrefix);
    BSTR bstr = block + kPrefix;
    if (text != nullptr) {
        std::memcpy(bstr, text, length);
    } else {
        // A null text gives `length` zero bytes rather than an empty string.
        std::memset(bstr, 0, length);
    }
    bstr[length] = '\0';
    return bstr;
}

} // namespace

BSTR SysAllocString(LPCOLESTR text)
{
    return text == nullptr ? nullptr : allocate(text, std::strlen(text));
}

BSTR SysAllocStringLen(LPCOLESTR text, UINT length)
{
    return allocate(text, length);
}

BSTR SysAllocStringByteLen(LPCSTR text, UINT length)
{
    return allocate(text, length);
}

INT SysReAllocStringLen(BSTR* bstr, LPCOLESTR text, UINT length)
{
    if (bstr == nullptr) {
        return FALSE;
    }
    // The new copy is made before the old string goes, so `text` may point
    // into it.
    BSTR replacement = allocate(text, length);
    if (replacement == nullptr) {
        return FALSE;
    }
    SysFreeString(*bstr);
    *bstr = replacement;
    return TRUE;
}

INT SysReAllocString(BSTR* bstr, LPCOLESTR text)
{
    if (text == nullptr) {
        // A null text leaves *bstr as an empty but non-null BSTR.
        return SysReAllocStringLen(bstr, nullptr, 0);
    }
    const std::size_t length = std::strlen(text);
    // Checked before the cast, so an overlong C string fails instead of being cut to a shorter
    // length.
    return length > kMaxLength ? FALSE : SysReAllocStringLen(bstr, text, static_cast<UINT>(length));
}

void SysFreeString(BSTR bstr)
{
    if (bstr != nullptr) {
        CoTaskMemFree(header(bstr));
    }
}

UINT SysStringLen(BSTR bstr)
{
    if (bstr == nullptr) {
        return 0;
    }
    std::uint32_t length;
    std::memcpy(&length, header(bstr), kPrefix);
    return length;
}

UINT SysStringByteLen(BSTR bstr)
{
    // Lengths are already in bytes, so both functions agree.
    return SysStringLen(bstr);
}

namespace vemo::com {

BSTR allocBstr(std::string_view text)
{
    // A default-constructed view has null data; passing "" keeps allocate on its copy branch.
    return allocate(text.data() != nullptr ? text.data() : "", text.size());
}

HRESULT Bstr::CopyTo(BSTR* out) const
{
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = nullptr;
    // A null string is copied as null with S_OK, not as an empty allocation.
    if (value_ == nullptr) {
        return S_OK;
    }
    *out = allocBstr(view());
    return *out == nullptr ? E_OUTOFMEMORY : S_OK;
}

} // namespace vemo::com
