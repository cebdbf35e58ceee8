/*
 * Implements the error object that CreateErrorInfo returns, and reportError, which fills one and
 * installs it as the calling thread's error object. ErrorInfoObject answers both the writing
 * interface (ICreateErrorInfo) and the reading one (IErrorInfo). It keeps each text as a
 * std::string and copies it out as a new BSTR on every read, with one mutex guarding all fields.
 * reportError returns the HRESULT it was given on every path, so a failure while making or filling
 * the error object never changes a method's result.
 */
#include "com/error_info.h"

#include <mutex>
#include <string>

#include "com/object.h"

namespace vemo::com {
namespace {

// The error object: filled by the failing side, read by the caller.
// Either side may be on any thread, so the fields are guarded.
class ErrorInfoObject : public ComObjectRoot, public IErrorInfo, public ICreateErrorInfo {
public:
    using InterfaceMap = vemo::com::InterfaceMap<Entry<IErrorInfo>, Entry<ICreateErrorInfo>>;

    HRESULT GetGUID(GUID* guid) override
    {
        if (guid == nullptr) {
            return E_INVALIDARG;
        }
        std::lock_guard guard(mutex_);
        *guid = guid_;
        return S_OK;
    }
    HRESULT GetSource(BSTR* text) override { return copyOut(source_, text); }
    HRESULT GetDescription(BSTR* text) override { return copyOut(description_, text); }
    HRESULT GetHelpFile(BSTR* text) override { return copyOut(helpFile_, text); }
    HRESULT GetHelpContext(DWORD* context) override
    {
        if (context == nullptr) {
            return E_INVALIDARG;
        }
        std::lock_guard guard(mutex_);
        *context = helpContext_;
        return S_OK;
    }

    HRESULT SetGUID(REFGUID guid) override
    {
        std::lock_guard guard(mutex_);
        guid_ = guid;
        return S_OK;
    }
    HRESULT SetSource(LPOLESTR text) override { return store(source_, text); }
    HRESULT SetDescription(LPOLESTR text) override { return store(description_, text); }
    HRESULT SetHelpFile(LPOLESTR text) override { return store(helpFile_, text); }
    HRESULT SetHelpContext(DWORD context) override
    {
        std::lock_guard guard(mutex_);
        helpContext_ = context;
        return S_OK;
    }

private:
    // Allocates under the lock so that a concurrent setter cannot replace the string while it is
    // being copied. Each call hands out a fresh BSTR for the caller to free, and a null result
    // from allocBstr is reported as out of memory.
    HRESULT copyOut(const std::string& field, BSTR* text)
    {
        if (text == nullptr) {
            return E_INVALIDARG;
        }
        std::lock_guard guard(mutex_);
        *text = allocBstr(field);
        return *text == nullptr ? E_OUTOFMEMORY : S_OK;
    }
    // The lock is taken inside the try so that an exception from the assignment becomes
    // E_OUTOFMEMORY instead of escaping through the interface. A null text stores an empty string.
    HRESULT store(std::string& field, LPOLESTR text)
    {
        try {
            std::lock_guard guard(mutex_);
            field = text != nullptr ? text : "";
            return S_OK;
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }

    std::mutex mutex_;
    GUID guid_{};
    std::string source_;
    std::string description_;
    std::string helpFile_;
    DWORD helpContext_ = 0;
};

} // namespace

HRESULT reportError(std::string_view source, std::string_view description, REFIID iid, HRESULT hr) noexcept
{
    ComPtr<ICreateErrorInfo> create;
    // If no error object can be made, the thread's slot keeps whatever it held before.
    if (FAILED(CreateErrorInfo(create.GetAddressOf()))) {
        return hr;
    }
    try {
        create->SetGUID(iid);
        // The temporary std::string gives the setter a null-terminated buffer that lives to the
        // end of the statement, which a string_view does not promise. A throw while building it
        // skips SetErrorInfo. The setters' own results are not checked.
        create->SetSource(std::string(source).data());
        create->SetDescription(std::string(description).data());
    } catch (...) {
        return hr;
    }
    if (auto info = create.query<IErrorInfo>()) {
        // Replaces any error object the thread already held.
        SetErrorInfo(0, info.Get());
    }
    return hr;
}

} // namespace vemo::com

// Built with no outer object and handed out through its ICreateErrorInfo interface.
HRESULT CreateErrorInfo(ICreateErrorInfo** pperrinfo)
{
    return vemo::com::createInstance<vemo::com::ErrorInfoObject>(nullptr, IID_ICreateErrorInfo,
        reinterpret_cast<void**>(pperrinfo));
}
