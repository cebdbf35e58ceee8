/*
 * Turns COM values into a flat byte buffer and back. Writer writes BSTRs, C strings, name lists,
 * interface pointers, VARIANTs and one-dimensional SAFEARRAYs, with each length or count as a
 * ULONG and all ones marking null. Interface pointers go into a side list, and only their index is
 * written. Reader walks the same layout in the same order and checks each count against the bytes
 * left before it allocates. After its first error it keeps a failed status, so later takes yield
 * zeros or nulls. VARIANTs and arrays recurse through each other, with a depth that stops at
 * kMaxNesting.
 */
#include "com/rpc/marshal.h"

#include <limits>

#include "com/dispatch.h"
#include "com/vartype_size.h"

namespace vemo::com::rpc {
namespace {

// A text length no real string may have; bstr() and string() refuse any length that reaches it.
constexpr ULONG kNullLength = 0xFFFFFFFFu;
// An interface index that stands for a null pointer.
constexpr ULONG kNullInterface = 0xFFFFFFFFu;

bool isObjectType(VARTYPE type)
{
    return type == VT_UNKNOWN || type == VT_DISPATCH;
}

// The fewest bytes one SAFEARRAY element of `type` takes on the wire. A type
// without a plain size is written one by one (texts, interfaces, VARIANTs)
// or cannot cross at all (VT_BYREF values point into the caller's memory).
std::size_t minElementBytes(VARTYPE type)
{
    if (const std::size_t size = plainTypeSize(type)) {
        return size;
    }
    // A VARIANT takes at least its 2-byte VARTYPE; a text or an interface takes at least its
    // 4-byte ULONG length or index.
    return type == VT_VARIANT ? 2 : 4;
}

bool arrayElementTypeCrosses(VARTYPE type)
{
    // Writer and Reader both use this test, so they agree on which element types an array may
    // carry.
    return plainTypeSize(type) != 0 || type == VT_BSTR || type == VT_VARIANT || isObjectType(type);
}

} // namespace

// ---------------------------------------------------------------- Writer

void Writer::append(const void* data, std::size_t size)
{
    // Caps the whole buffer at kMaxArrayBytes * 4. The min() keeps the subtraction from wrapping.
    // For example, with a cap of 100 and 90 bytes written, 11 more bytes fail with E_OUTOFMEMORY.
    if (size > kMaxArrayBytes * 4 - std::min(data_.size(), kMaxArrayBytes * 4)) {
        fail(E_OUTOFMEMORY);
        return;
    }
    const auto* bytes = static_cast<const BYTE*>(data);
    data_.insert(data_.end(), bytes, bytes + size);
}

void Writer::bstr(BSTR text)
{
    if (text == nullptr) {
        count(kNullLength);
        return;
    }
    const UINT length = SysStringLen(text);
    // A length equal to kNullLength would read back as null, so it fails instead.
    if (length >= kNullLength) {
        fail(E_OUTOFMEMORY);
        return;
    }
    count(length);
    append(text, length);
}

void Writer::string(const char* text)
{
    if (text == nullptr) {
        count(kNullLength);
        return;
    }
    const std::size_t length = std::strlen(text);
    if (length >= kNullLength) {
        fail(E_OUTOFMEMORY);
        return;
    }
    count(static_cast<ULONG>(length));
    append(text, length);
}

void Writer::nameList(char* const* names)
{
    // A one-byte flag tells a null list from an empty one; a null list writes nothing more.
    flag(names != nullptr);
    if (names == nullptr) {
        return;
    }
    ULONG n = 0;
    while (names[n] != nullptr) {
        ++n;
    }
    count(n);
    for (ULONG i = 0; i < n; ++i) {
        string(names[i]);
    }
}

void Writer::interfacePointer(IUnknown* pointer, const IID& iid)
{
    if (pointer == nullptr) {
        count(kNullInterface);
        return;
    }
    // Writes the index this pointer will have in interfaces_, so the n-th interface written gets
    // index n.
    count(static_cast<ULONG>(interfaces_.size()));
    interfaces_.push_back(OutgoingInterface{ComPtr<IUnknown>(pointer), iid});
}

void Writer::variantAt(const VARIANT& value, int depth)
{
    const VARTYPE type = value.vt;
    // The type is written before any check, matching the reader, which reads the type first.
    put<VARTYPE>(type);
    if ((type & VT_ARRAY) != 0) {
        if ((type & VT_BYREF) != 0 || depth >= kMaxNesting || !arrayElementTypeCrosses(type & VT_TYPEMASK)) {
            fail(DISP_E_BADVARTYPE);
            return;
        }
        // Depth grows by one for the array and again for each VARIANT element. A VARIANT at depth
        // 0 holding an array of VARIANTs puts its elements at depth 2.
        safeArrayAt(value.parray, depth + 1);
        return;
    }
    switch (type) {
    case VT_EMPTY:
    case VT_NULL: return;
    case VT_BSTR: bstr(value.bstrVal); return;
    case VT_UNKNOWN: interfacePointer(value.punkVal, IID_IUnknown); return;
    case VT_DISPATCH: interfacePointer(value.pdispVal, IID_IDispatch); return;
    default: break;
    }
    const std::size_t size = plainTypeSize(type);
    if (size == 0) {
        // VT_BYREF values point into the caller's memory; they do not cross.
        fail(DISP_E_BADVARTYPE);
        return;
    }
    // Copies the first `size` bytes of the union, where every plain member starts.
    append(&value.llVal, size);
}

void Writer::safeArrayAt(SAFEARRAY* array, int depth)
{
    flag(array != nullptr);
    if (array == nullptr) {
        return;
    }
    VARTYPE type = VT_EMPTY;
    // Only one-dimensional arrays cross, and the element type comes from the array itself.
    if (array->cDims != 1 || FAILED(SafeArrayGetVartype(array, &type)) || !arrayElementTypeCrosses(type)) {
        fail(DISP_E_BADVARTYPE);
        return;
    }
    const ULONG n = array->rgsabound[0].cElements;
    put<VARTYPE>(type);
    put<LONG>(array->rgsabound[0].lLbound);
    count(n);
    if (const std::size_t size = plainTypeSize(type)) {
        // Plain elements go as one block of n * size bytes; append's cap refuses a block that is
        // too large.
        append(array->pvData, static_cast<std::size_t>(n) * size);
        return;
    }
    // Stops at the first failure, so a failed write adds nothing more.
    for (ULONG i = 0; i < n && status_ == S_OK; ++i) {
        if (type == VT_BSTR) {
            bstr(static_cast<BSTR*>(array->pvData)[i]);
        } else if (type == VT_VARIANT) {
            variantAt(static_cast<VARIANT*>(array->pvData)[i], depth + 1);
        } else {
            interfacePointer(static_cast<IUnknown**>(array->pvData)[i],
                type == VT_DISPATCH ? IID_IDispatch : IID_IUnknown);
        }
    }
}

// ---------------------------------------------------------------- Reader

void Reader::take(void* to, std::size_t size)
{
    if (size == 0) {
        return; // an empty array's data may be null
    }
    // On failure, `to` is zeroed and the position stays where it was.
    if (!ok() || size > remaining()) {
        fail();
        std::memset(to, 0, size);
        return;
    }
    std::memcpy(to, data_.data() + position_, size);
    position_ += size;
}

bool Reader::flag()
{
    const BYTE value = get<BYTE>();
    // Only 0 and 1 are valid; any other byte fails the read.
    if (value > 1) {
        fail();
        return false;
    }
    return value == 1;
}

ULONG Reader::count(std::size_t minBytes)
{
    const ULONG n = get<ULONG>();
    if (!ok()) {
        return 0;
    }
    // Each element takes at least minBytes, so a count the remaining bytes cannot hold is refused
    // before anything is allocated. For example, 10 bytes left with 4-byte elements allow at most
    // 2.
    if (minBytes != 0 && n > remaining() / minBytes) {
        fail();
        return 0;
    }
    return n;
}

const char* Reader::textBytes(ULONG* length)
{
    *length = get<ULONG>();
    // Returns null both for a null text and after an earlier failure; callers tell the two apart
    // with ok().
    if (!ok() || *length == kNullLength) {
        return nullptr;
    }
    if (*length > remaining()) {
        fail();
        return nullptr;
    }
    // Points into the reader's own buffer; bstr() and string() copy out of it.
    const auto* bytes = reinterpret_cast<const char*>(data_.data() + position_);
    position_ += *length;
    return bytes;
}

BSTR Reader::bstr()
{
    ULONG length = 0;
    const char* bytes = textBytes(&length);
    if (bytes == nullptr) {
        return nullptr;
    }
    BSTR text = SysAllocStringLen(bytes, length);
    if (text == nullptr) {
        fail(E_OUTOFMEMORY);
    }
    return text;
}

char* Reader::string()
{
    ULONG length = 0;
    const char* bytes = textBytes(&length);
    if (bytes == nullptr) {
        return nullptr;
    }
    // One byte more for the terminator. The caller frees the text with CoTaskMemFree, as
    // freeNameList does.
    auto* text = static_cast<char*>(CoTaskMemAlloc(static_cast<std::size_t>(length) + 1));
    if (text == nullptr) {
        fail(E_OUTOFMEMORY);
        return nullptr;
    }
    std::memcpy(text, bytes, length);
    text[length] = '\0';
    return text;
}

char** Reader::nameList()
{
    if (!flag()) {
        return nullptr;
    }
    // Each name takes at least its 4-byte length.
    const ULONG n = count(4);
    if (!ok()) {
        return nullptr;
    }
    auto** names = static_cast<char**>(CoTaskMemAlloc((static_cast<std::size_t>(n) + 1) * sizeof(char*)));
    if (names == nullptr) {
        fail(E_OUTOFMEMORY);
        return nullptr;
    }
    // Zeroed so the list is null-terminated at every point, which lets freeNameList free a
    // half-filled list.
    std::memset(names, 0, (static_cast<std::size_t>(n) + 1) * sizeof(char*));
    for (ULONG i = 0; i < n && ok(); ++i) {
        names[i] = string();
        if (ok() && names[i] == nullptr) {
            fail(); // a null name would end the list early
        }
    }
    if (!ok()) {
        // Frees the list and sets `names` to null, so a failed read returns null.
        freeNameList(names);
    }
    return names;
}

void freeNameList(char**& names)
{
    if (names == nullptr) {
        return;
    }
    for (char** name = names; *name != nullptr; ++name) {
        CoTaskMemFree(*name);
    }
    CoTaskMemFree(names);
    names = nullptr;
}

void Reader::interfacePointer(const IID& iid, void** out)
{
    *out = nullptr;
    const ULONG index = get<ULONG>();
    if (!ok() || index == kNullInterface) {
        return;
    }
    // The index must name an entry present in interfaces_; a null entry fails too.
    if (index >= interfaces_.size() || !interfaces_[index]) {
        fail();
        return;
    }
    // On success the caller receives the interface for `iid`. A failed query fails the read with
    // its HRESULT.
    const HRESULT hr = interfaces_[index]->QueryInterface(iid, out);
    if (FAILED(hr)) {
        *out = nullptr;
        fail(hr);
    }
}

void Reader::variantAt(VARIANT* value, int depth)
{
    const VARTYPE type = get<VARTYPE>();
    if (!ok()) {
        return;
    }
    if ((type & VT_ARRAY) != 0) {
        // Accepts only VT_ARRAY plus one element type; VT_BYREF or any other flag bit fails.
        if (type != (VT_ARRAY | (type & VT_TYPEMASK)) || depth >= kMaxNesting
            || !arrayElementTypeCrosses(type & VT_TYPEMASK)) {
            fail();
            return;
        }
        SAFEARRAY* array = safeArrayAt(depth + 1);
        if (!ok()) {
            return;
        }
        VARTYPE stored = VT_EMPTY;
        if (array != nullptr && (FAILED(SafeArrayGetVartype(array, &stored)) || stored != (type & VT_TYPEMASK))) {
            // The array's own type must be the one the VARIANT says.
            SafeArrayDestroy(array);
            fail();
            return;
        }
        // *value is set only on success; on failure it keeps what it held.
        value->vt = type;
        value->parray = array;
        return;
    }
    switch (type) {
    case VT_EMPTY:
    case VT_NULL: value->vt = type; return;
    case VT_BSTR: {
        BSTR text = bstr();
        if (ok()) {
            value->vt = VT_BSTR;
            value->bstrVal = text;
        }
        return;
    }
    case VT_UNKNOWN:
    case VT_DISPATCH: {
        void* pointer = nullptr;
        interfacePointer(type == VT_DISPATCH ? IID_IDispatch : IID_IUnknown, &pointer);
        if (ok()) {
            value->vt = type;
            value->punkVal = static_cast<IUnknown*>(pointer);
        }
        return;
    }
    default: break;
    }
    const std::size_t size = plainTypeSize(type);
    if (size == 0) {
        fail();
        return;
    }
    // Reads into a zeroed 8-byte value and stores it whole through llVal, so the bytes beyond
    // `size` are zero.
    LONGLONG bits = 0;
    take(&bits, size);
    if (ok()) {
        value->vt = type;
        value->llVal = bits;
    }
}

SAFEARRAY* Reader::safeArrayAt(int depth)
{
    if (!flag()) {
        return nullptr;
    }
    const VARTYPE type = get<VARTYPE>();
    const LONG lowerBound = get<LONG>();
    if (!ok() || !arrayElementTypeCrosses(type)) {
        fail();
        return nullptr;
    }
    const ULONG n = count(minElementBytes(type));
    if (!ok()) {
        return nullptr;
    }
    // Created before any element is read; each failure after this point destroys it.
    SAFEARRAY* array = SafeArrayCreateVector(type, lowerBound, n);
    if (array == nullptr) {
        fail(E_OUTOFMEMORY);
        return nullptr;
    }
    if (const std::size_t size = plainTypeSize(type)) {
        take(array->pvData, static_cast<std::size_t>(n) * size);
    } else {
        // Elements read before a failure stay in the array, and SafeArrayDestroy below frees them
        // together with it.
        for (ULONG i = 0; i < n && ok(); ++i) {
            if (type == VT_BSTR) {
                static_cast<BSTR*>(array->pvData)[i] = bstr();
            } else if (type == VT_VARIANT) {
                variantAt(&static_cast<VARIANT*>(array->pvData)[i], depth + 1);
            } else {
                void* pointer = nullptr;
                interfacePointer(type == VT_DISPATCH ? IID_IDispatch : IID_IUnknown, &pointer);
                static_cast<IUnknown**>(array->pvData)[i] = static_cast<IUnknown*>(pointer);
            }
        }
    }
    if (!ok()) {
        SafeArrayDestroy(array);
        return nullptr;
    }
    return array;
}

} // namespace vemo::com::rpc
