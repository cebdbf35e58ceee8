// The arguments and results of late-bound calls of the composite controls:
// argument `index` (0: the first) of a DISPPARAMS, converted to the type a
// member takes, and the results handed back in a VARIANT.
#pragma once

#include <string>

#include "com/bstr.h"
#include "com/dispatch.h"
#include "com/variant.h"

namespace vemo::controls::composite {

inline const VARIANT* dispatchArgument(const DISPPARAMS* params, UINT index)
{
    if (params == nullptr || index >= params->cArgs) {
        return nullptr;
    }
    return &params->rgvarg[params->cArgs - 1 - index];
}

inline HRESULT longArgument(const DISPPARAMS* params, UINT index, LONG* out)
{
    const VARIANT* value = dispatchArgument(params, index);
    if (value == nullptr) {
        return DISP_E_PARAMNOTFOUND;
    }
    VARIANT converted;
    VariantInit(&converted);
    if (FAILED(VariantChangeType(&converted, value, 0, VT_I4))) {
        return DISP_E_TYPEMISMATCH;
    }
    *out = converted.lVal;
    return S_OK;
}

// A text argument; the BSTR stays the caller's.
inline HRESULT textArgument(const DISPPARAMS* params, UINT index, BSTR* out)
{
    const VARIANT* value = dispatchArgument(params, index);
    if (value == nullptr) {
        return DISP_E_PARAMNOTFOUND;
    }
    if (value->vt != VT_BSTR) {
        return DISP_E_TYPEMISMATCH;
    }
    *out = value->bstrVal;
    return S_OK;
}

inline void longResult(VARIANT* result, LONG value)
{
    if (result != nullptr) {
        VariantInit(result);
        result->vt = VT_I4;
        result->lVal = value;
    }
}

// Hands `text` (a BSTR the call made) over to `result`, or frees it.
inline void textResult(VARIANT* result, BSTR text)
{
    if (result == nullptr) {
        SysFreeString(text);
        return;
    }
    VariantInit(result);
    result->vt = VT_BSTR;
    result->bstrVal = text;
}

} // namespace vemo::controls::composite
