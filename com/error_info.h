// Error information that travels beside a failing HRESULT: the object that
// fails fills an error object (source, description) and makes it the
// thread's error object; the caller takes it with GetErrorInfo. One slot per
// thread for the whole process (every module shares it). ISupportErrorInfo
// tells a caller which interfaces fill it.
#pragma once

#include <string_view>

#include "com/bstr.h"
#include "com/unknown.h"

struct IErrorInfo : IUnknown {
    virtual HRESULT GetGUID(GUID* pGUID) = 0;
    virtual HRESULT GetSource(BSTR* pBstrSource) = 0;
    virtual HRESULT GetDescription(BSTR* pBstrDescription) = 0;
    virtual HRESULT GetHelpFile(BSTR* pBstrHelpFile) = 0;
    virtual HRESULT GetHelpContext(DWORD* pdwHelpContext) = 0;

protected:
    ~IErrorInfo() = default;
};
VEMO_DEFINE_IID(IErrorInfo, "1CF2B120-547D-101B-8E65-08002B2BD119");

struct ICreateErrorInfo : IUnknown {
    virtual HRESULT SetGUID(REFGUID rguid) = 0;
    virtual HRESULT SetSource(LPOLESTR szSource) = 0;
    virtual HRESULT SetDescription(LPOLESTR szDescription) = 0;
    virtual HRESULT SetHelpFile(LPOLESTR szHelpFile) = 0;
    virtual HRESULT SetHelpContext(DWORD dwHelpContext) = 0;

protected:
    ~ICreateErrorInfo() = default;
};
VEMO_DEFINE_IID(ICreateErrorInfo, "22F03340-547D-101B-8E65-08002B2BD119");

struct ISupportErrorInfo : IUnknown {
    virtual HRESULT InterfaceSupportsErrorInfo(REFIID riid) = 0;

protected:
    ~ISupportErrorInfo() = default;
};
VEMO_DEFINE_IID(ISupportErrorInfo, "DF0B3D60-548F-101B-8E65-08002B2BD119");

// A new, empty error object.
HRESULT CreateErrorInfo(ICreateErrorInfo** pperrinfo);
// Makes `perrinfo` (which may be null) the calling thread's error object,
// replacing the one before. `dwReserved` must be 0.
HRESULT SetErrorInfo(ULONG dwReserved, IErrorInfo* perrinfo);
// Hands over the calling thread's error object and clears the slot; S_FALSE
// and a null pointer when there is none.
HRESULT GetErrorInfo(ULONG dwReserved, IErrorInfo** pperrinfo);

namespace vemo::com {

// Fills a new error object with `source`, `description` and the failing
// interface, makes it the thread's error object and returns `hr`, so that
// a method can `return reportError(...)`.
HRESULT reportError(std::string_view source, std::string_view description, REFIID iid, HRESULT hr) noexcept;

} // namespace vemo::com
