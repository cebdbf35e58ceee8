// The engine's calls on interfaces it is handed: queries whose empty result
// is E_POINTER, checked calls that throw a failure with the interface it
// came from, and the boundary that turns a thrown failure back into a result;
// the storage modes and the memory streams its storages are filled with.
// Shared by the engine's files; any thread.
#pragma once

#include "com/com_error.h"
#include "com/com_ptr.h"
#include "com/memory_stream.h"
#include "com/stream.h"

namespace vemo::models {

// A smart-pointer query: E_NOINTERFACE leaves the pointer empty, any other
// failure is thrown.
template <class I> com::ComPtr<I> query(IUnknown* from)
{
    com::ComPtr<I> to;
    if (from == nullptr) {
        return to;
    }
    const HRESULT hr = from->QueryInterface(com::uuidOf<I>(), to.ReleaseAndGetVoidAddressOf());
    if (FAILED(hr) && hr != E_NOINTERFACE) {
        throw _com_error(hr);
    }
    return to;
}

template <class I> I* require(const com::ComPtr<I>& pointer)
{
    if (!pointer) {
        throw _com_error(E_POINTER);
    }
    return pointer.Get();
}

// An interface query whose empty result is E_POINTER.
template <class I> com::ComPtr<I> demand(IUnknown* from)
{
    auto to = query<I>(from);
    require(to);
    return to;
}

// A checked call: a failure is thrown with the interface it came from; a
// success value passes through.
inline HRESULT checked(HRESULT hr, IUnknown* object, REFIID iid)
{
    if (FAILED(hr)) {
        com::check(hr, object, iid);
    }
    return hr;
}
// The same for a call on `object` through the interface it holds, whose id
// the failure names.
template <class I> HRESULT checked(HRESULT hr, I* object)
{
    return checked(hr, object, com::uuidOf<I>());
}
template <class I> HRESULT checked(HRESULT hr, const com::ComPtr<I>& object)
{
    return checked(hr, object.Get(), com::uuidOf<I>());
}

// A count `object` gives through `get`; a failure is thrown.
template <class I> SHORT checkedCount(const com::ComPtr<I>& object, HRESULT (I::*get)(SHORT*))
{
    SHORT count = 0;
    checked((object.Get()->*get)(&count), object);
    return count;
}

// The boundary of the base's and the EFS storage's operations, inside a
// catch block: a carried HRESULT as it is, anything else E_FAIL.
inline HRESULT caughtResult()
{
    try {
        throw;
    } catch (const _com_error& error) {
        return error.Error();
    } catch (...) {
        return E_FAIL;
    }
}

// How the model's storages are made and opened: exclusively, for reading
// and writing.
inline constexpr DWORD kCreateMode = STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE;
inline constexpr DWORD kOpenMode = STGM_SHARE_EXCLUSIVE | STGM_READWRITE;

// A new, empty stream on global memory; a failure is thrown.
inline com::ComPtr<IStream> newMemoryStream()
{
    com::ComPtr<IStream> stream;
    checked(CreateStreamOnHGlobal(nullptr, TRUE, stream.ReleaseAndGetAddressOf()), nullptr, IID_IStream);
    if (!stream) {
        throw _com_error(E_POINTER);
    }
    return stream;
}

} // namespace vemo::models
