/*
 * Implements the text conversions declared in guid.h and the hash that unordered containers use
 * for GUID. Formatting always goes through StringFromGUID2, which writes the 38-character braced
 * form and its terminator. StringFromCLSID wraps it in task memory and formatGuid in a
 * std::string.
 */
#include "com/guid.h"

#include <cstdio>
#include <cstring>

#include "com/task_memory.h"

namespace vemo::com {

std::string formatGuid(REFGUID guid)
{
    char text[39];
    // 39 is the braced text's 38 characters plus the terminator, so the size check always passes.
    StringFromGUID2(guid, text, sizeof text);
    return text;
}

} // namespace vemo::com

int StringFromGUID2(REFGUID guid, LPOLESTR text, int max)
{
    if (text == nullptr || max < 39) {
        return 0;
    }
    // 32 hex digits, 4 hyphens and 2 braces make exactly 38 characters.
    std::snprintf(text, 39, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", guid.Data1, guid.Data2, guid.Data3,
        guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6],
        guid.Data4[7]);
    return 39;
}

HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text)
{
    if (text == nullptr) {
        return E_INVALIDARG;
    }
    *text = static_cast<LPOLESTR>(CoTaskMemAlloc(39));
    if (*text == nullptr) {
        return E_OUTOFMEMORY;
    }
    StringFromGUID2(clsid, *text, 39);
    return S_OK;
}

HRESULT StringFromIID(REFIID iid, LPOLESTR* text)
{
    return StringFromCLSID(iid, text);
}

HRESULT IIDFromString(LPCOLESTR text, LPIID iid)
{
    if (iid == nullptr) {
        return E_INVALIDARG;
    }
    if (text == nullptr) {
        *iid = IID_NULL;
        return S_OK;
    }
    const std::string_view view(text);
    // Requiring 38 characters admits only the braced form, although parseGuid would also take the
    // 36-character unbraced one.
    const auto parsed = view.size() == 38 ? vemo::com::parseGuid(view) : std::nullopt;
    if (!parsed) {
        return E_INVALIDARG;
    }
    *iid = *parsed;
    return S_OK;
}

std::size_t std::hash<GUID>::operator()(const GUID& guid) const noexcept
{
    std::uint64_t halves[2];
    // GUID's four fields total 16 bytes with no padding, so equal GUIDs always give equal halves.
    static_assert(sizeof halves == sizeof(GUID));
    std::memcpy(halves, &guid, sizeof halves);
    // The first half is multiplied by a fixed odd constant before the XOR, so that swapping the
    // two halves usually changes the hash.
    return std::hash<std::uint64_t>{}(halves[0] * 0x9E3779B97F4A7C15ull ^ halves[1]);
}
