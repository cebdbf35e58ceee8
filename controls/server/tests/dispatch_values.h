// The values of late-bound calls in the controls' tests: arguments built
// as VARIANTs, and answers and results written as short words
// ("notfound", " i4=4", " text='COM1'") that a table of cases or a
// recorded file compares.
#pragma once

#include <cstdio>
#include <string>

#include "com/bstr.h"
#include "com/dispatch.h"

namespace vemo::controls::test {

inline VARIANT longValue(LONG value)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = value;
    return v;
}

// The text stays the caller's.
inline VARIANT textValue(BSTR text)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = text;
    return v;
}

inline VARIANT unknownValue(IUnknown* unknown, VARTYPE type = VT_UNKNOWN)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = type;
    v.punkVal = unknown;
    return v;
}

inline VARIANT emptyValue()
{
    VARIANT v;
    VariantInit(&v);
    return v;
}

// A number given by reference; the caller points it at its slot.
inline VARIANT byReference()
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BYREF | VT_I4;
    return v;
}

inline std::string hresultText(HRESULT hr)
{
    switch (hr) {
    case S_OK: return "ok";
    case S_FALSE: return "false";
    case E_FAIL: return "fail";
    case E_POINTER: return "pointer";
    case E_NOTIMPL: return "notimpl";
    case E_INVALIDARG: return "invalidarg";
    case DISP_E_MEMBERNOTFOUND: return "notfound";
    case DISP_E_BADPARAMCOUNT: return "count";
    case DISP_E_TYPEMISMATCH: return "type";
    case DISP_E_PARAMNOTFOUND: return "param";
    case DISP_E_UNKNOWNNAME: return "unknownname";
    default: {
        char text[16];
        std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(hr));
        return text;
    }
    }
}

// A call's result after a blank; nothing for VT_EMPTY.
inline std::string variantText(const VARIANT& value)
{
    switch (value.vt) {
    case VT_EMPTY: return "";
    case VT_I4: return " i4=" + std::to_string(value.lVal);
    case VT_BSTR:
        return value.bstrVal == nullptr ? " text=null" : " text='" + std::string(com::bstrView(value.bstrVal)) + "'";
    case VT_UNKNOWN: return value.punkVal == nullptr ? " unknown=null" : " unknown";
    default: return " vt=" + std::to_string(value.vt);
    }
}

} // namespace vemo::controls::test
