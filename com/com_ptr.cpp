/*
 * Compares COM identity by querying both pointers for IUnknown and comparing the results. A failed
 * query counts as different objects, and two nulls count as the same.
 */
#include "com/com_ptr.h"

namespace vemo::com {

bool isSameObject(IUnknown* a, IUnknown* b) noexcept
{
    if (a == nullptr || b == nullptr) {
        return a == b;
    }
    ComPtr<IUnknown> identityA;
    ComPtr<IUnknown> identityB;
    if (FAILED(a->QueryInterface(IID_IUnknown, identityA.ReleaseAndGetVoidAddressOf()))
        || FAILED(b->QueryInterface(IID_IUnknown, identityB.ReleaseAndGetVoidAddressOf()))) {
        return false;
    }
    return identityA.Get() == identityB.Get();
}

} // namespace vemo::com
