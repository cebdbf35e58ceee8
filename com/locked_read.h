// The getter of a property that an object guards with its own lock.
#pragma once

#include "com/object.h"
#include "com/out_value.h"

namespace vemo::com {

// Hands out what `read` gives, read under `object`'s lock; E_POINTER for no
// output.
template <class T, class Read> HRESULT readLocked(ComObjectRoot& object, T* out, Read read)
{
    return makeOut(out, [&object, &read] {
        ObjectLock guard(object);
        return read();
    });
}

} // namespace vemo::com
