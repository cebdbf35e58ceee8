// The late-bound face of a control's dual interface: members found by
// name (without regard to case) and called by dispatch id with their
// arguments taken from a DISPPARAMS (last argument first, as IDispatch
// passes them). The container calls members this way by name.
#pragma once

#include <span>
#include <strings.h>

#include "com/dispatch.h"

namespace vemo::controls {

struct DispatchName {
    const char* name;
    DISPID id;
    bool takesInterface = false; // one interface argument, else none
};

inline HRESULT dispatchIdsOfNames(std::span<const DispatchName> table, LPOLESTR* names, UINT count, DISPID* ids)
{
    if (names == nullptr || ids == nullptr) {
        return E_POINTER;
    }
    HRESULT hr = S_OK;
    for (UINT i = 0; i < count; ++i) {
        ids[i] = DISPID_UNKNOWN;
        for (const auto& entry : table) {
            if (i == 0 && names[i] != nullptr && ::strcasecmp(entry.name, names[i]) == 0) {
                ids[i] = entry.id;
            }
        }
        if (ids[i] == DISPID_UNKNOWN) {
            hr = DISP_E_UNKNOWNNAME;
        }
    }
    return hr;
}

// The interface argument `index` (0: the first) of a call; null for an
// empty or null argument; DISP_E_TYPEMISMATCH for one of another type.
inline HRESULT dispatchUnknownArgument(const DISPPARAMS* params, UINT index, IUnknown** out)
{
    *out = nullptr;
    if (params == nullptr || index >= params->cArgs) {
        return DISP_E_PARAMNOTFOUND;
    }
    const VARIANT& value = params->rgvarg[params->cArgs - 1 - index];
    switch (value.vt) {
    case VT_EMPTY: return S_OK;
    case VT_UNKNOWN: *out = value.punkVal; return S_OK;
    case VT_DISPATCH: *out = value.pdispVal; return S_OK;
    default: return DISP_E_TYPEMISMATCH;
    }
}

// Checks a method call of `table`'s member `id` and runs `call(id,
// argument)`; the member's HRESULT is the call's result.
template <class Call>
HRESULT dispatchInvoke(std::span<const DispatchName> table, DISPID id, WORD flags, const DISPPARAMS* params,
    UINT* argumentError, Call&& call)
{
    const DispatchName* member = nullptr;
    for (const auto& entry : table) {
        if (entry.id == id) {
            member = &entry;
        }
    }
    if (member == nullptr || (flags & DISPATCH_METHOD) == 0) {
        return DISP_E_MEMBERNOTFOUND;
    }
    if ((params == nullptr ? 0u : params->cArgs) != (member->takesInterface ? 1u : 0u)) {
        return DISP_E_BADPARAMCOUNT;
    }
    IUnknown* argument = nullptr;
    if (member->takesInterface) {
        if (const HRESULT hr = dispatchUnknownArgument(params, 0, &argument); FAILED(hr)) {
            if (argumentError != nullptr) {
                *argumentError = 0;
            }
            return hr;
        }
    }
    return call(id, argument);
}

} // namespace vemo::controls
