// VARIANT: a tagged value of one of the automation types, as properties,
// NV-group slots and events pass them. The tag `vt` says which member of
// the union holds the value; VT_ARRAY | type holds a SAFEARRAY, VT_BYREF |
// type a pointer to the value. A VARIANT owns its BSTR, interface or array
// (VariantClear frees it) but never what a VT_BYREF value points to.
// The functions are thread-safe; a VARIANT has one owner.
#pragma once

#include <cstdint>
#include <string_view>

#include "com/bstr.h"
#include "com/unknown.h"

struct IDispatch;
struct SAFEARRAY;

using VARTYPE = std::uint16_t;
using VARIANT_BOOL = SHORT;
using DATE = double;
using FLOAT = float;
using DOUBLE = double;
using CHAR = char;
using PVOID = void*;

inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

enum VARENUM : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_CY = 6,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_DECIMAL = 14,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_VOID = 24,
    VT_HRESULT = 25,
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000,
    VT_TYPEMASK = 0x0FFF,
};

struct VARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        LONGLONG llVal;
        LONG lVal;
        BYTE bVal;
        SHORT iVal;
        FLOAT fltVal;
        DOUBLE dblVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        DATE date;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        SAFEARRAY* parray;
        BYTE* pbVal;
        SHORT* piVal;
        LONG* plVal;
        LONGLONG* pllVal;
        FLOAT* pfltVal;
        DOUBLE* pdblVal;
        VARIANT_BOOL* pboolVal;
        SCODE* pscode;
        DATE* pdate;
        BSTR* pbstrVal;
        IUnknown** ppunkVal;
        IDispatch** ppdispVal;
        SAFEARRAY** pparray;
        VARIANT* pvarVal;
        PVOID byref;
        CHAR cVal;
        USHORT uiVal;
        ULONG ulVal;
        ULONGLONG ullVal;
        INT intVal;
        UINT uintVal;
        CHAR* pcVal;
        USHORT* puiVal;
        ULONG* pulVal;
        ULONGLONG* pullVal;
        INT* pintVal;
        UINT* puintVal;
    };
};
using VARIANTARG = VARIANT;
using LPVARIANT = VARIANT*;

// Flags of VariantChangeType.
inline constexpr USHORT VARIANT_NOVALUEPROP = 0x1;
inline constexpr USHORT VARIANT_ALPHABOOL = 0x2;
inline constexpr USHORT VARIANT_NOUSEROVERRIDE = 0x4;
inline constexpr USHORT VARIANT_LOCALBOOL = 0x10;

void VariantInit(VARIANTARG* pvarg);
// Frees what the VARIANT owns and leaves it VT_EMPTY; DISP_E_BADVARTYPE for
// a tag this layer does not know (the VARIANT is left as it was).
HRESULT VariantClear(VARIANTARG* pvarg);
// Clears `dest`, then makes it a deep copy of `src` (a new BSTR, a new
// reference, a copied array); a VT_BYREF value copies the pointer. On
// failure `dest` is VT_EMPTY.
HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc);
// As VariantCopy, but a VT_BYREF value is copied as the value it points to.
HRESULT VariantCopyInd(VARIANT* pvarDest, const VARIANTARG* pvargSrc);
// Converts `src` to type `vt` into `dest` (which may be `src`). Integers
// are range-checked (DISP_E_OVERFLOW), reals round half to even, text is
// parsed in the C locale (DISP_E_TYPEMISMATCH when it is no number), a
// boolean is VARIANT_TRUE (-1) or VARIANT_FALSE and reads as "-1"/"0" (or
// "True"/"False" with VARIANT_ALPHABOOL). On failure `dest` is unchanged.
// VT_DATE converts to and from numbers only.
HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT wFlags, VARTYPE vt);
HRESULT VariantChangeTypeEx(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, DWORD lcid, USHORT wFlags, VARTYPE vt);

namespace vemo::com {

namespace detail {
// A tag this layer can hold.
bool isValidVariantTag(VARTYPE vt);
} // namespace detail

// An owned VARIANT that clears itself; copies are deep.
class Variant : public VARIANT {
public:
    Variant() { VariantInit(this); }
    Variant(const VARIANT& other);
    Variant(const Variant& other)
        : Variant(static_cast<const VARIANT&>(other))
    {
    }
    Variant(Variant&& other) noexcept;
    Variant& operator=(const Variant& other);
    Variant& operator=(Variant&& other) noexcept;
    ~Variant() { VariantClear(this); }

    explicit Variant(SHORT value) { set(VT_I2).iVal = value; }
    explicit Variant(LONG value) { set(VT_I4).lVal = value; }
    explicit Variant(bool value) { set(VT_BOOL).boolVal = value ? VARIANT_TRUE : VARIANT_FALSE; }
    explicit Variant(DOUBLE value) { set(VT_R8).dblVal = value; }
    // VT_BSTR with a copy of the text (VT_ERROR E_OUTOFMEMORY when memory
    // runs out).
    explicit Variant(std::string_view text);
    explicit Variant(const char* text)
        : Variant(std::string_view(text != nullptr ? text : ""))
    {
    }
    // VT_UNKNOWN with a reference of its own.
    explicit Variant(IUnknown* unknown);

    // Clears the value and hands out its address for an out-parameter.
    VARIANT* put()
    {
        VariantClear(this);
        return this;
    }
    // Gives up the value without clearing it.
    VARIANT detach();

    HRESULT changeType(VARTYPE type, const VARIANT* source = nullptr)
    {
        return VariantChangeType(this, source != nullptr ? source : this, 0, type);
    }

private:
    VARIANT& set(VARTYPE type)
    {
        VariantInit(this);
        vt = type;
        return *this;
    }
};

} // namespace vemo::com
