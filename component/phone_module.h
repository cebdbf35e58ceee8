// A module of a phone, asked for by its kind, as the interface the caller
// wants. Callable from any thread that may call the phone.
#pragma once

#include "com/com_ptr.h"
#include "interfaces/orvel_shared.h"

namespace vemo::component {

// The module of `kind` as `Module` in `out`; the phone's failure, or
// E_FAIL when the phone has no such module.
template <class Module> HRESULT phoneModule(IOrvelPhone* phone, enPhoneModule kind, com::ComPtr<Module>& out)
{
    com::ComPtr<IOrvelPhoneModule> module;
    HRESULT hr = phone->GetPhoneModule(kind, 0, module.GetAddressOf());
    if (SUCCEEDED(hr)) {
        hr = module ? module.As(&out) : E_FAIL;
    }
    return hr;
}

} // namespace vemo::component
