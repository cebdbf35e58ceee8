// The getter of a property that an object guards with its own lock.
#pragma once

#include "com/object.h"

namespace vemo::com {

// Hands out what `read` gives, read under `object`'s lock; E_POINTER for no
// output.
template <class T, class Read> HRESULT readLocked(ComObjectRoot& object, T* out, Read read)
{
    if (out == nullptr) {
        return E_POINTER;
    }
    ObjectLock guard(object);
    *out = read();
    return S_OK;
}

} // namespace vemo::com
