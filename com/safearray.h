// SAFEARRAY: a one-dimensional array of one automation type with its
// bounds and a lock count, as feature masks, id lists and byte blocks
// travel. Arrays of BSTR, interfaces and VARIANTs own their elements.
// Only one dimension is supported (the system uses no other); every
// function fails cleanly for others. Lock counts are atomic; the elements
// themselves are the owner's to guard.
#pragma once

#include <span>

#include "com/variant.h"

struct SAFEARRAYBOUND {
    ULONG cElements;
    LONG lLbound;
};

struct SAFEARRAY {
    USHORT cDims;
    USHORT fFeatures;
    ULONG cbElements;
    ULONG cLocks;
    PVOID pvData;
    SAFEARRAYBOUND rgsabound[1];
};
using LPSAFEARRAY = SAFEARRAY*;

inline constexpr USHORT FADF_AUTO = 0x1;
inline constexpr USHORT FADF_STATIC = 0x2;
inline constexpr USHORT FADF_EMBEDDED = 0x4;
inline constexpr USHORT FADF_FIXEDSIZE = 0x10;
inline constexpr USHORT FADF_HAVEVARTYPE = 0x80;
inline constexpr USHORT FADF_BSTR = 0x100;
inline constexpr USHORT FADF_UNKNOWN = 0x200;
inline constexpr USHORT FADF_DISPATCH = 0x400;
inline constexpr USHORT FADF_VARIANT = 0x800;

// A new zeroed array; nullptr for a type without a fixed element
// (VT_EMPTY, VT_NULL, VT_DECIMAL...), more than one dimension, a size
// that overflows, or no memory.
SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* rgsabound);
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements);
// Frees the elements and the array; DISP_E_ARRAYISLOCKED while locked.
HRESULT SafeArrayDestroy(SAFEARRAY* psa);
HRESULT SafeArrayLock(SAFEARRAY* psa);
HRESULT SafeArrayUnlock(SAFEARRAY* psa);
// Locks the array and hands out its data; paired with UnaccessData.
HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData);
HRESULT SafeArrayUnaccessData(SAFEARRAY* psa);
UINT SafeArrayGetDim(SAFEARRAY* psa);
UINT SafeArrayGetElemsize(SAFEARRAY* psa);
HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt);
HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound);
HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound);
// New bounds: elements past the new end are freed, new ones are zeroed.
// DISP_E_ARRAYISLOCKED while locked; unchanged on failure.
HRESULT SafeArrayRedim(SAFEARRAY* psa, SAFEARRAYBOUND* psaboundNew);
// Copies one element out (a new BSTR, a new reference, a VARIANT copy) or
// in (replacing and freeing the old one). For BSTR and interface arrays
// `pv` of PutElement is the BSTR or the interface itself.
HRESULT SafeArrayGetElement(SAFEARRAY* psa, LONG* rgIndices, void* pv);
HRESULT SafeArrayPutElement(SAFEARRAY* psa, LONG* rgIndices, void* pv);
HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, LONG* rgIndices, void** ppvData);
// A deep copy.
HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut);

namespace vemo::com {

// An owned SAFEARRAY, destroyed with its owner.
class SafeArray {
public:
    SafeArray() = default;
    explicit SafeArray(SAFEARRAY* array)
        : array_(array)
    {
    }
    SafeArray(SafeArray&& other) noexcept
        : array_(other.detach())
    {
    }
    SafeArray& operator=(SafeArray&& other) noexcept;
    SafeArray(const SafeArray&) = delete;
    SafeArray& operator=(const SafeArray&) = delete;
    ~SafeArray() { reset(); }

    SAFEARRAY* get() const { return array_; }
    SAFEARRAY** put()
    {
        reset();
        return &array_;
    }
    SAFEARRAY* detach()
    {
        SAFEARRAY* array = array_;
        array_ = nullptr;
        return array;
    }
    void reset();

private:
    SAFEARRAY* array_ = nullptr;
};

// Access to an array's data as elements of T for the guard's lifetime.
// ok() is false when the array could not be accessed or its element size
// is not sizeof(T).
template <class T> class SafeArrayData {
public:
    explicit SafeArrayData(SAFEARRAY* array)
        : array_(array)
    {
        void* data = nullptr;
        if (array_ == nullptr || SafeArrayGetElemsize(array_) != sizeof(T)
            || FAILED(SafeArrayAccessData(array_, &data))) {
            array_ = nullptr;
            return;
        }
        elements_ = std::span<T>(static_cast<T*>(data), array_->rgsabound[0].cElements);
    }
    SafeArrayData(const SafeArrayData&) = delete;
    SafeArrayData& operator=(const SafeArrayData&) = delete;
    ~SafeArrayData()
    {
        if (array_ != nullptr) {
            SafeArrayUnaccessData(array_);
        }
    }

    bool ok() const { return array_ != nullptr; }
    std::span<T> elements() const { return elements_; }

private:
    SAFEARRAY* array_;
    std::span<T> elements_;
};

} // namespace vemo::com
