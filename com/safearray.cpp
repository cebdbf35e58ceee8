/*
 * Implements the one-dimensional SAFEARRAY functions over a single allocation, an ArrayBlock
 * holding the element VARTYPE just before the descriptor that callers see; blockOf walks back from
 * the descriptor to read that type. SafeArrayCreate picks the element size and feature flags from
 * the type, and those flags then decide how releaseElements, SafeArrayGetElement,
 * SafeArrayPutElement and SafeArrayCopy free, duplicate or reference-count each element. The lock
 * count is changed atomically through an atomic_ref, and SafeArrayDestroy and SafeArrayRedim
 * refuse while it is above zero. SafeArrayCopy is built from SafeArrayCreate and
 * SafeArrayPutElement, and SafeArray owns one array and destroys it in reset.
 */
#include "com/safearray.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "com/dispatch.h"
#include "com/vartype_size.h"

namespace {

// The descriptor with its element type in front, as one allocation.
struct ArrayBlock {
    // Kept outside the SAFEARRAY so the public struct keeps its layout; only SafeArrayGetVartype
    // and SafeArrayCopy read it.
    VARTYPE vt;
    SAFEARRAY array;
};

ArrayBlock* blockOf(SAFEARRAY* array)
{
    // Valid only for descriptors returned by SafeArrayCreate, since any other SAFEARRAY has no
    // ArrayBlock around it.
    return reinterpret_cast<ArrayBlock*>(reinterpret_cast<char*>(array) - offsetof(ArrayBlock, array));
}

ULONG elementSize(VARTYPE vt)
{
    if (const std::size_t size = vemo::com::plainTypeSize(vt)) {
        return static_cast<ULONG>(size);
    }
    // Types without a plain size that the array can still hold; 0 for the rest makes
    // SafeArrayCreate refuse the type.
    switch (vt) {
    case VT_BSTR: return sizeof(BSTR);
    case VT_UNKNOWN:
    case VT_DISPATCH: return sizeof(IUnknown*);
    case VT_VARIANT: return sizeof(VARIANT);
    default: return 0;
    }
}

// These flags are what every other function tests to learn whether elements own a string, a
// reference or a VARIANT; other types get only FADF_HAVEVARTYPE and are handled as raw bytes.
USHORT featuresOf(VARTYPE vt)
{
    switch (vt) {
    case VT_BSTR: return FADF_HAVEVARTYPE | FADF_BSTR;
    case VT_UNKNOWN: return FADF_HAVEVARTYPE | FADF_UNKNOWN;
    case VT_DISPATCH: return FADF_HAVEVARTYPE | FADF_DISPATCH;
    case VT_VARIANT: return FADF_HAVEVARTYPE | FADF_VARIANT;
    default: return FADF_HAVEVARTYPE;
    }
}

// Frees what elements [first, first + count) own.
void releaseElements(SAFEARRAY* array, ULONG first, ULONG count)
{
    char* data = static_cast<char*>(array->pvData);
    for (ULONG i = first; i < first + count; ++i) {
        void* element = data + static_cast<std::size_t>(i) * array->cbElements;
        if ((array->fFeatures & FADF_BSTR) != 0) {
            SysFreeString(*static_cast<BSTR*>(element));
        } else if ((array->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) != 0) {
            if (IUnknown* unknown = *static_cast<IUnknown**>(element)) {
                unknown->Release();
            }
        } else if ((array->fFeatures & FADF_VARIANT) != 0) {
            VariantClear(static_cast<VARIANT*>(element));
        }
    }
}

bool dataSize(ULONG count, ULONG size, std::size_t& bytes)
{
    // Checks the multiplication before doing it: with size 8, a count above max/8 would wrap, so
    // false is returned instead of a too-small byte count.
    if (size != 0 && count > std::numeric_limits<std::size_t>::max() / size) {
        return false;
    }
    bytes = static_cast<std::size_t>(count) * size;
    return true;
}

// A bound of dimension `dimension` (1, the only one) into `bound`, as
// `pick` reads it from the array's bounds: E_INVALIDARG without an array or
// an output, DISP_E_BADINDEX for any other dimension.
template <class Pick> HRESULT readBound(SAFEARRAY* array, UINT dimension, LONG* bound, Pick pick)
{
    if (array == nullptr || bound == nullptr) {
        return E_INVALIDARG;
    }
    if (dimension != 1) {
        return DISP_E_BADINDEX;
    }
    *bound = pick(array->rgsabound[0]);
    return S_OK;
}

// Wraps the plain cLocks field so locking is atomic while SAFEARRAY stays an ordinary struct.
std::atomic_ref<ULONG> locksOf(SAFEARRAY* array)
{
    return std::atomic_ref<ULONG>(array->cLocks);
}

// The element at `index`, or nullptr out of bounds. Indexes are LONG and
// the bounds may sit anywhere in LONG's range, so the offset is computed
// in 64 bits.
void* elementAt(SAFEARRAY* array, LONG index)
{
    // Example: lLbound -2 and index 1 give offset 3; with cElements 3 that is past the end and
    // nullptr comes back, while index 0 gives offset 2, the third element.
    const long long offset = static_cast<long long>(index) - array->rgsabound[0].lLbound;
    if (offset < 0 || offset >= static_cast<long long>(array->rgsabound[0].cElements)) {
        return nullptr;
    }
    return static_cast<char*>(array->pvData) + static_cast<std::size_t>(offset) * array->cbElements;
}

} // namespace

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* rgsabound)
{
    const ULONG size = elementSize(vt);
    std::size_t bytes = 0;
    // size is tested before dataSize, so dataSize never sees a zero element size here.
    if (cDims != 1 || rgsabound == nullptr || size == 0 || !dataSize(rgsabound->cElements, size, bytes)) {
        return nullptr;
    }
    // calloc zeroes the block, so fields not set below, such as those beyond the first bound,
    // start at zero.
    auto* block = static_cast<ArrayBlock*>(std::calloc(1, sizeof(ArrayBlock)));
    if (block == nullptr) {
        return nullptr;
    }
    // Zeroed data means every BSTR and interface starts as null and every VARIANT as VT_EMPTY; an
    // array of 0 elements gets no data at all and pvData stays null.
    void* data = bytes != 0 ? std::calloc(1, bytes) : nullptr;
    if (bytes != 0 && data == nullptr) {
        std::free(block);
        return nullptr;
    }
    block->vt = vt;
    SAFEARRAY& array = block->array;
    array.cDims = 1;
    array.fFeatures = featuresOf(vt);
    array.cbElements = size;
    array.cLocks = 0;
    array.pvData = data;
    array.rgsabound[0] = *rgsabound;
    return &array;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements)
{
    // SAFEARRAYBOUND lists the count before the lower bound.
    SAFEARRAYBOUND bound{cElements, lLbound};
    return SafeArrayCreate(vt, 1, &bound);
}

HRESULT SafeArrayDestroy(SAFEARRAY* psa)
{
    if (psa == nullptr) {
        return S_OK;
    }
    if (locksOf(psa).load() != 0) {
        return DISP_E_ARRAYISLOCKED;
    }
    // Elements are released before the data goes, as they may own strings, references or VARIANT
    // contents.
    releaseElements(psa, 0, psa->rgsabound[0].cElements);
    std::free(psa->pvData);
    std::free(blockOf(psa));
    return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* psa)
{
    if (psa == nullptr) {
        return E_INVALIDARG;
    }
    // fetch_add returning the maximum means the count just wrapped to 0; the increment is undone
    // and the lock fails.
    if (locksOf(psa).fetch_add(1) == std::numeric_limits<ULONG>::max()) {
        locksOf(psa).fetch_sub(1);
        return E_UNEXPECTED;
    }
    return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* psa)
{
    if (psa == nullptr) {
        return E_INVALIDARG;
    }
    auto locks = locksOf(psa);
    ULONG current = locks.load();
    // compare_exchange_weak reloads current on failure, so racing unlocks are retried and the
    // count is never taken below zero.
    do {
        if (current == 0) {
            return E_UNEXPECTED;
        }
    } while (!locks.compare_exchange_weak(current, current - 1));
    return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData)
{
    if (psa == nullptr || ppvData == nullptr) {
        return E_INVALIDARG;
    }
    const HRESULT hr = SafeArrayLock(psa);
    *ppvData = SUCCEEDED(hr) ? psa->pvData : nullptr;
    return hr;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa)
{
    return SafeArrayUnlock(psa);
}

UINT SafeArrayGetDim(SAFEARRAY* psa)
{
    return psa != nullptr ? psa->cDims : 0;
}

UINT SafeArrayGetElemsize(SAFEARRAY* psa)
{
    return psa != nullptr ? psa->cbElements : 0;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt)
{
    if (psa == nullptr || pvt == nullptr) {
        return E_INVALIDARG;
    }
    *pvt = blockOf(psa)->vt;
    return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound)
{
    return readBound(psa, nDim, plLbound, [](const SAFEARRAYBOUND& bound) { return bound.lLbound; });
}

HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound)
{
    return readBound(psa, nDim, plUbound, [](const SAFEARRAYBOUND& bound) {
        // Computed in 64 bits: lLbound 5 with 3 elements gives 7, and an empty array gives lLbound
        // - 1.
        return static_cast<LONG>(static_cast<long long>(bound.lLbound) + bound.cElements - 1);
    });
}

HRESULT SafeArrayRedim(SAFEARRAY* psa, SAFEARRAYBOUND* psaboundNew)
{
    if (psa == nullptr || psaboundNew == nullptr) {
        return E_INVALIDARG;
    }
    // Arrays flagged FADF_FIXEDSIZE are refused with the same code as locked ones.
    if (locksOf(psa).load() != 0 || (psa->fFeatures & FADF_FIXEDSIZE) != 0) {
        return DISP_E_ARRAYISLOCKED;
    }
    const ULONG oldCount = psa->rgsabound[0].cElements;
    const ULONG newCount = psaboundNew->cElements;
    std::size_t bytes = 0;
    if (!dataSize(newCount, psa->cbElements, bytes)) {
        return E_OUTOFMEMORY;
    }
    // The dropped tail is freed before realloc shrinks the block, because after it those elements
    // are no longer reachable.
    if (newCount < oldCount) {
        releaseElements(psa, newCount, oldCount - newCount);
    }
    // With an unchanged count only the bounds are replaced, which moves the lower bound without
    // touching data.
    if (newCount != oldCount) {
        if (bytes == 0) {
            std::free(psa->pvData);
            psa->pvData = nullptr;
        } else {
            void* data = std::realloc(psa->pvData, bytes);
            if (data == nullptr) {
                // Shrinking never fails this way; growing leaves the array whole.
                return E_OUTOFMEMORY;
            }
            if (newCount > oldCount) {
                // realloc leaves the grown tail undefined; zeroing it gives new elements the same
                // null or VT_EMPTY start as SafeArrayCreate.
                std::memset(static_cast<char*>(data) + static_cast<std::size_t>(oldCount) * psa->cbElements, 0,
                    static_cast<std::size_t>(newCount - oldCount) * psa->cbElements);
            }
            psa->pvData = data;
        }
    }
    psa->rgsabound[0] = *psaboundNew;
    return S_OK;
}

HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, LONG* rgIndices, void** ppvData)
{
    if (psa == nullptr || rgIndices == nullptr || ppvData == nullptr) {
        return E_INVALIDARG;
    }
    *ppvData = elementAt(psa, rgIndices[0]);
    return *ppvData != nullptr ? S_OK : DISP_E_BADINDEX;
}

HRESULT SafeArrayGetElement(SAFEARRAY* psa, LONG* rgIndices, void* pv)
{
    if (psa == nullptr || rgIndices == nullptr || pv == nullptr) {
        return E_INVALIDARG;
    }
    void* element = elementAt(psa, rgIndices[0]);
    if (element == nullptr) {
        return DISP_E_BADINDEX;
    }
    // Each kind hands out its own copy: a fresh BSTR, an extra reference, or a VARIANT copy, so
    // the caller owns what it receives.
    if ((psa->fFeatures & FADF_BSTR) != 0) {
        BSTR source = *static_cast<BSTR*>(element);
        BSTR copy = source != nullptr ? vemo::com::allocBstr(vemo::com::bstrView(source)) : nullptr;
        if (source != nullptr && copy == nullptr) {
            return E_OUTOFMEMORY;
        }
        *static_cast<BSTR*>(pv) = copy;
    } else if ((psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) != 0) {
        IUnknown* unknown = *static_cast<IUnknown**>(element);
        if (unknown != nullptr) {
            unknown->AddRef();
        }
        *static_cast<IUnknown**>(pv) = unknown;
    } else if ((psa->fFeatures & FADF_VARIANT) != 0) {
        auto* out = static_cast<VARIANT*>(pv);
        // The output starts as an empty VARIANT rather than whatever the caller's buffer held.
        VariantInit(out);
        return VariantCopy(out, static_cast<VARIANT*>(element));
    } else {
        std::memcpy(pv, element, psa->cbElements);
    }
    return S_OK;
}

HRESULT SafeArrayPutElement(SAFEARRAY* psa, LONG* rgIndices, void* pv)
{
    if (psa == nullptr || rgIndices == nullptr) {
        return E_INVALIDARG;
    }
    void* element = elementAt(psa, rgIndices[0]);
    if (element == nullptr) {
        return DISP_E_BADINDEX;
    }
    if ((psa->fFeatures & FADF_BSTR) != 0) {
        auto source = static_cast<BSTR>(pv);
        // The copy is made before the old string is freed, so a failed allocation leaves the
        // element unchanged.
        BSTR copy = source != nullptr ? vemo::com::allocBstr(vemo::com::bstrView(source)) : nullptr;
        if (source != nullptr && copy == nullptr) {
            return E_OUTOFMEMORY;
        }
        SysFreeString(*static_cast<BSTR*>(element));
        *static_cast<BSTR*>(element) = copy;
    } else if ((psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) != 0) {
        auto* unknown = static_cast<IUnknown*>(pv);
        // The new reference is added before the old one is released, so storing the pointer
        // already held never drops it to zero in between.
        if (unknown != nullptr) {
            unknown->AddRef();
        }
        IUnknown* old = *static_cast<IUnknown**>(element);
        *static_cast<IUnknown**>(element) = unknown;
        if (old != nullptr) {
            old->Release();
        }
    } else if ((psa->fFeatures & FADF_VARIANT) != 0) {
        if (pv == nullptr) {
            return E_INVALIDARG;
        }
        return VariantCopy(static_cast<VARIANT*>(element), static_cast<VARIANT*>(pv));
    } else {
        if (pv == nullptr) {
            return E_INVALIDARG;
        }
        std::memcpy(element, pv, psa->cbElements);
    }
    return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut)
{
    if (ppsaOut == nullptr) {
        return E_INVALIDARG;
    }
    *ppsaOut = nullptr;
    if (psa == nullptr) {
        return S_OK;
    }
    // The copy gets the source's type and bounds, and its data starts zeroed.
    SAFEARRAY* copy = SafeArrayCreate(blockOf(psa)->vt, 1, psa->rgsabound);
    if (copy == nullptr) {
        return E_OUTOFMEMORY;
    }
    const ULONG count = psa->rgsabound[0].cElements;
    const LONG first = psa->rgsabound[0].lLbound;
    // Plain element types are copied as one block of bytes; owning types go through
    // SafeArrayPutElement so each string, reference or VARIANT is duplicated.
    if ((psa->fFeatures & (FADF_BSTR | FADF_UNKNOWN | FADF_DISPATCH | FADF_VARIANT)) == 0) {
        if (count != 0) {
            std::memcpy(copy->pvData, psa->pvData, static_cast<std::size_t>(count) * psa->cbElements);
        }
    } else {
        for (ULONG i = 0; i < count; ++i) {
            // The index is rebuilt from the lower bound in 64 bits, so lLbound 5 and i 2 give
            // index 7.
            LONG index = static_cast<LONG>(static_cast<long long>(first) + i);
            void* element = elementAt(psa, index);
            const HRESULT hr = SafeArrayPutElement(copy, &index,
                (psa->fFeatures & FADF_VARIANT) != 0 ? element : *static_cast<void**>(element));
            if (FAILED(hr)) {
                // Destroying the partial copy releases only what was already put in; untouched
                // elements are still zero.
                SafeArrayDestroy(copy);
                return hr;
            }
        }
    }
    *ppsaOut = copy;
    return S_OK;
}

namespace vemo::com {

SafeArray& SafeArray::operator=(SafeArray&& other) noexcept
{
    // Without the self-check, reset would destroy the array before it is moved in.
    if (this != &other) {
        reset();
        array_ = other.detach();
    }
    return *this;
}

void SafeArray::reset()
{
    if (array_ != nullptr) {
        SafeArrayDestroy(array_);
        // Cleared so the destructor or a later reset does not destroy the same array again.
        array_ = nullptr;
    }
}

} // namespace vemo::com
