// A getter hands its value out behind the caller's out pointer: E_POINTER
// when there is none, else the value and S_OK.
#pragma once

#include <string_view>
#include <type_traits>

#include "com/bstr.h"
#include "com/hresult.h"

namespace vemo::com {

// Writes what `make` gives behind `out`; `make` runs only when there is an
// output, so a value that must be freed (a new BSTR) is made for no one.
template <class T, class Make> HRESULT makeOut(T* out, Make make)
{
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = make();
    return S_OK;
}

// Writes `value` behind `out`; the out pointer's type decides the value's
// (a 0 into a SHORT, a member into its enum).
template <class T> HRESULT copyOut(std::type_identity_t<T> value, T* out)
{
    return makeOut(out, [&value] { return value; });
}

// A new BSTR of `text` behind `out`; E_OUTOFMEMORY when none can be made.
inline HRESULT copyText(std::string_view text, BSTR* out)
{
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = allocBstr(text);
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

} // namespace vemo::com
