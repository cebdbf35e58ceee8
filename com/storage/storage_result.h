// Between the engine and the COM interfaces: engine failures become STG_E_*
// results, and the conversions of names, times, class ids and element
// descriptions that the storage and stream objects share.
#pragma once

#include <string>
#include <utility>

#include "com/object.h"
#include "com/storage/open_storage.h"
#include "com/storage/storage_error.h"
#include "com/stream.h"

namespace vemo::storage {

HRESULT hresultOf(StorageErrc code);

// The result for the exception being handled: an engine failure's STG_E_*
// code (logged with its detail), STG_E_INSUFFICIENTMEMORY, or E_UNEXPECTED.
HRESULT currentFailure() noexcept;

// Runs `action`, turning any exception into the method's result; S_OK when
// it returns.
template <class Action> HRESULT guarded(Action&& action) noexcept
{
    try {
        action();
        return S_OK;
    } catch (...) {
        return currentFailure();
    }
}

// A new object of class T on `engine`, with one reference, in `*out`.
template <class T, class Interface, class Engine> HRESULT newObject(Engine&& engine, Interface** out) noexcept
{
    com::ComPtr<com::ComObject<T>> object;
    const HRESULT hr = com::makeObject(&object, std::forward<Engine>(engine));
    if (SUCCEEDED(hr)) {
        *out = object.Detach();
    }
    return hr;
}

FileTime fromFiletime(const FILETIME& time);
FILETIME toFiletime(FileTime time);
CLSID toClsid(const ClassId& id);
ClassId fromClsid(const CLSID& clsid);

// Fills `out` from `info`; the name is new task memory unless
// STATFLAG_NONAME (or when there is none). STG_E_INVALIDPOINTER,
// STG_E_INVALIDFLAG, or E_OUTOFMEMORY (which leaves `out` empty).
HRESULT fillStatstg(STATSTG* out, const ElementInfo& info, DWORD grfStatFlag) noexcept;

} // namespace vemo::storage
