/*
 * Implements the VARIANT lifetime functions and the Variant wrapper's constructors and
 * assignments. Tags are checked with isValidVariantTag before a value is touched; VariantClear
 * frees the owned BSTR, interface reference or SAFEARRAY and reinitializes, VariantCopy clears the
 * destination and duplicates those same three kinds, and VariantCopyInd reads the value behind a
 * VT_BYREF pointer into a borrowed VARIANT that VariantCopy then turns into an owned one. The
 * Variant members go through these functions, so ownership follows the same rules.
 */
#include "com/variant.h"

#include "com/dispatch.h"
#include "com/safearray.h"

namespace {

// VT_CY, VT_DECIMAL, VT_VOID and VT_HRESULT are declared in VARENUM but absent here, so any tag
// built on them is rejected.
bool isKnownScalar(VARTYPE type)
{
    switch (type) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I1:
    case VT_UI1:
    case VT_I2:
    case VT_UI2:
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_I8:
    case VT_UI8:
    case VT_R4:
    case VT_R8:
    case VT_DATE:
    case VT_BOOL:
    case VT_ERROR:
    case VT_BSTR:
    case VT_UNKNOWN:
    case VT_DISPATCH:
    case VT_VARIANT: return true;
    default: return false;
    }
}

} // namespace

namespace vemo::com::detail {

// VT_VARIANT is valid only by reference or in an array; VT_EMPTY and
// VT_NULL only as themselves.
bool isValidVariantTag(VARTYPE vt)
{
    const VARTYPE base = vt & VT_TYPEMASK;
    // Any bit outside the type mask, VT_ARRAY and VT_BYREF makes the tag invalid; 0x00FF has no
    // flags but base 255 is unknown, so it fails too.
    if ((vt & ~(VT_TYPEMASK | VT_ARRAY | VT_BYREF)) != 0 || !isKnownScalar(base)) {
        return false;
    }
    if (base == VT_VARIANT) {
        // VT_VARIANT | VT_BYREF and VT_VARIANT | VT_ARRAY pass; plain VT_VARIANT (12) does not.
        return (vt & (VT_ARRAY | VT_BYREF)) != 0;
    }
    if (base == VT_EMPTY || base == VT_NULL) {
        // Any flag on these fails, e.g. VT_BYREF | VT_NULL.
        return vt == base;
    }
    return true;
}

} // namespace vemo::com::detail

using vemo::com::detail::isValidVariantTag;

void VariantInit(VARIANTARG* pvarg)
{
    if (pvarg != nullptr) {
        pvarg->vt = VT_EMPTY;
        pvarg->wReserved1 = pvarg->wReserved2 = pvarg->wReserved3 = 0;
        // Zeroing the widest member clears the whole union, including any stale pointer.
        pvarg->llVal = 0;
    }
}

HRESULT VariantClear(VARIANTARG* pvarg)
{
    if (pvarg == nullptr) {
        return E_INVALIDARG;
    }
    if (!isValidVariantTag(pvarg->vt)) {
        return DISP_E_BADVARTYPE;
    }
    // A VT_BYREF value owns nothing, so nothing is freed for it.
    if ((pvarg->vt & VT_BYREF) == 0) {
        if ((pvarg->vt & VT_ARRAY) != 0) {
            if (pvarg->parray != nullptr) {
                const HRESULT hr = SafeArrayDestroy(pvarg->parray);
                // A failure such as a locked array returns before VariantInit, leaving the VARIANT
                // and its array intact.
                if (FAILED(hr)) {
                    return hr;
                }
            }
        } else if (pvarg->vt == VT_BSTR) {
            SysFreeString(pvarg->bstrVal);
        } else if (pvarg->vt == VT_UNKNOWN || pvarg->vt == VT_DISPATCH) {
            if (pvarg->punkVal != nullptr) {
                pvarg->punkVal->Release();
            }
        }
    }
    VariantInit(pvarg);
    return S_OK;
}

HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc)
{
    if (pvargDest == nullptr || pvargSrc == nullptr) {
        return E_INVALIDARG;
    }
    // Copying onto itself returns at once; clearing the destination first would free the source's
    // value.
    if (pvargDest == pvargSrc) {
        return S_OK;
    }
    if (!isValidVariantTag(pvargSrc->vt)) {
        return DISP_E_BADVARTYPE;
    }
    // If clearing fails (bad tag or locked array) the destination is left as it was.
    HRESULT hr = VariantClear(pvargDest);
    if (FAILED(hr)) {
        return hr;
    }
    // The bitwise copy carries the tag and any by-reference pointer; owned members are then
    // replaced with fresh ones, and a null array, BSTR or interface stays null.
    VARIANT copy = *pvargSrc;
    if ((copy.vt & VT_BYREF) == 0) {
        if ((copy.vt & VT_ARRAY) != 0) {
            copy.parray = nullptr;
            if (pvargSrc->parray != nullptr && FAILED(hr = SafeArrayCopy(pvargSrc->parray, &copy.parray))) {
                return hr;
            }
        } else if (copy.vt == VT_BSTR) {
            if (pvargSrc->bstrVal != nullptr) {
                copy.bstrVal = vemo::com::allocBstr(vemo::com::bstrView(pvargSrc->bstrVal));
                if (copy.bstrVal == nullptr) {
                    return E_OUTOFMEMORY;
                }
            }
        } else if ((copy.vt == VT_UNKNOWN || copy.vt == VT_DISPATCH) && copy.punkVal != nullptr) {
            copy.punkVal->AddRef();
        }
    }
    *pvargDest = copy;
    return S_OK;
}

HRESULT VariantCopyInd(VARIANT* pvarDest, const VARIANTARG* pvargSrc)
{
    if (pvarDest == nullptr || pvargSrc == nullptr) {
        return E_INVALIDARG;
    }
    if ((pvargSrc->vt & VT_BYREF) == 0) {
        return VariantCopy(pvarDest, pvargSrc);
    }
    if (!isValidVariantTag(pvargSrc->vt) || pvargSrc->byref == nullptr) {
        // A null pointer yields E_INVALIDARG even when the tag is also bad.
        return pvargSrc->byref == nullptr ? E_INVALIDARG : DISP_E_BADVARTYPE;
    }
    const VARTYPE type = pvargSrc->vt & ~VT_BYREF;
    VARIANT value;
    VariantInit(&value);
    if (type == VT_VARIANT) {
        // A reference to a VARIANT copies that VARIANT, itself dereferenced.
        if ((pvargSrc->pvarVal->vt & VT_BYREF) != 0) {
            return E_INVALIDARG;
        }
        value = *pvargSrc->pvarVal;
    } else if ((type & VT_ARRAY) != 0) {
        // VT_ARRAY | VT_BYREF points at a SAFEARRAY pointer; `type` keeps VT_ARRAY once VT_BYREF
        // is removed.
        value.parray = *pvargSrc->pparray;
    } else {
        switch (type) {
        case VT_I1:
        // Types of one width share a member, so the signed and unsigned forms copy through the
        // same pointer; VT_I1 reads through pbVal.
        case VT_UI1: value.bVal = *pvargSrc->pbVal; break;
        case VT_I2:
        case VT_UI2:
        case VT_BOOL: value.iVal = *pvargSrc->piVal; break;
        case VT_I4:
        case VT_UI4:
        case VT_INT:
        case VT_UINT:
        case VT_ERROR: value.lVal = *pvargSrc->plVal; break;
        case VT_R4: value.fltVal = *pvargSrc->pfltVal; break;
        case VT_I8:
        case VT_UI8: value.llVal = *pvargSrc->pllVal; break;
        case VT_R8:
        case VT_DATE: value.dblVal = *pvargSrc->pdblVal; break;
        case VT_BSTR: value.bstrVal = *pvargSrc->pbstrVal; break;
        case VT_UNKNOWN:
        case VT_DISPATCH: value.punkVal = *pvargSrc->ppunkVal; break;
        default: return DISP_E_BADVARTYPE;
        }
    }
    // A dereferenced VT_VARIANT already carries the pointee's own tag.
    if (type != VT_VARIANT) {
        value.vt = type;
    }
    // `value` borrows the pointee; VariantCopy makes the owned copy.
    VARIANT result;
    VariantInit(&result);
    // Copying into a fresh `result` before clearing the destination leaves pvarDest intact if the
    // copy fails.
    HRESULT hr = VariantCopy(&result, &value);
    if (FAILED(hr)) {
        return hr;
    }
    if (FAILED(hr = VariantClear(pvarDest))) {
        VariantClear(&result);
        return hr;
    }
    *pvarDest = result;
    return S_OK;
}

namespace vemo::com {

Variant::Variant(const VARIANT& other)
{
    VariantInit(this);
    // A failed copy leaves this VT_EMPTY, so the destructor has nothing to free.
    if (FAILED(VariantCopy(this, &other))) {
        VariantInit(this);
    }
}

Variant::Variant(Variant&& other) noexcept
    : VARIANT(other)
{
    // The source is emptied so only this object frees the value it took over.
    VariantInit(&other);
}

Variant& Variant::operator=(const Variant& other)
{
    if (this != &other) {
        // VariantCopy clears this first; when the source tag is bad it keeps its old value.
        VariantCopy(this, &other);
    }
    return *this;
}

Variant& Variant::operator=(Variant&& other) noexcept
{
    if (this != &other) {
        // The old value is freed before the bitwise take-over, and `other` is then emptied so the
        // value has one owner.
        VariantClear(this);
        static_cast<VARIANT&>(*this) = other;
        VariantInit(&other);
    }
    return *this;
}

Variant::Variant(std::string_view text)
{
    VariantInit(this);
    bstrVal = allocBstr(text);
    if (bstrVal != nullptr) {
        vt = VT_BSTR;
    } else {
        // Running out of memory gives VT_ERROR with E_OUTOFMEMORY rather than a VT_BSTR holding
        // null.
        vt = VT_ERROR;
        scode = E_OUTOFMEMORY;
    }
}

Variant::Variant(IUnknown* unknown)
{
    VariantInit(this);
    vt = VT_UNKNOWN;
    punkVal = unknown;
    // A null pointer gives VT_UNKNOWN holding null, which VariantClear and VariantCopy both skip.
    if (unknown != nullptr) {
        unknown->AddRef();
    }
}

VARIANT Variant::detach()
{
    VARIANT value = *this;
    // The caller now owns what `value` holds and must clear it.
    VariantInit(this);
    return value;
}

} // namespace vemo::com
