// The thread's error object slot. It lives in the shared runtime, so that
// an object in one module and its caller in another see the same slot.
#include "com/error_info.h"

namespace {

// Holds the thread's error object and releases it when the thread ends.
struct ErrorSlot {
    IErrorInfo* info = nullptr;
    ~ErrorSlot()
    {
        if (info != nullptr) {
            info->Release();
        }
    }
};

thread_local ErrorSlot slot;

} // namespace

HRESULT SetErrorInfo(ULONG dwReserved, IErrorInfo* perrinfo)
{
    if (dwReserved != 0) {
        return E_INVALIDARG;
    }
    if (perrinfo != nullptr) {
        perrinfo->AddRef();
    }
    IErrorInfo* old = slot.info;
    slot.info = perrinfo;
    if (old != nullptr) {
        old->Release();
    }
    return S_OK;
}

HRESULT GetErrorInfo(ULONG dwReserved, IErrorInfo** pperrinfo)
{
    if (pperrinfo == nullptr) {
        return E_INVALIDARG;
    }
    *pperrinfo = nullptr;
    if (dwReserved != 0) {
        return E_INVALIDARG;
    }
    *pperrinfo = slot.info;
    slot.info = nullptr;
    return *pperrinfo != nullptr ? S_OK : S_FALSE;
}
