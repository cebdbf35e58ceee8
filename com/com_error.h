// _com_error: the exception that carries a failed HRESULT inside a
// component, with the error object that came with it (source and
// description). At an interface boundary it turns back into the method's
// HRESULT (hresultFromCurrentException). Value type; copies share the
// error object.
#pragma once

#include <exception>
#include <string>

#include "com/error_info.h"

class __attribute__((visibility("default"))) _com_error : public std::exception {
public:
    // `info` is taken over as it is (its reference becomes the
    // exception's) unless `addRef` asks for a reference of its own.
    explicit _com_error(HRESULT hr, IErrorInfo* info = nullptr, bool addRef = false) noexcept;
    _com_error(const _com_error& other) noexcept;
    _com_error& operator=(const _com_error& other) noexcept;
    ~_com_error() override;

    HRESULT Error() const noexcept { return hr_; }
    // The interface error number: codes 0x80040200..0x8004FFFF count from
    // 0x80040200; every other code gives 0.
    WORD WCode() const noexcept { return HRESULTToWCode(hr_); }
    // The error object with a reference added for the caller, or null.
    IErrorInfo* ErrorInfo() const noexcept;

    // The system's text for the HRESULT ("Unspecified error" for E_FAIL);
    // "IDispatch error #n" for an interface error number without one,
    // else "Unknown error 0x%X".
    const char* ErrorMessage() const noexcept { return message_.c_str(); }
    const char* what() const noexcept override { return ErrorMessage(); }

    // The error object's texts; empty without one.
    std::string Source() const;
    std::string Description() const;
    std::string HelpFile() const;
    DWORD HelpContext() const;
    GUID Guid() const;

    static WORD HRESULTToWCode(HRESULT hr) noexcept;
    static HRESULT WCodeToHRESULT(WORD code) noexcept;

private:
    HRESULT hr_;
    IErrorInfo* info_;
    std::string message_;
};

// Throws _com_error(hr).
[[noreturn]] void _com_issue_error(HRESULT hr);
// Throws _com_error(hr) with the thread's error object when `object` says,
// through ISupportErrorInfo, that its interface `iid` fills one.
[[noreturn]] void _com_issue_errorex(HRESULT hr, IUnknown* object, REFIID iid);

namespace vemo::com {

// Throws _com_error when `hr` is a failure; passes success codes through.
inline HRESULT check(HRESULT hr)
{
    if (FAILED(hr)) {
        _com_issue_error(hr);
    }
    return hr;
}
// The same, with the error object of `object`'s interface `iid`.
inline HRESULT check(HRESULT hr, IUnknown* object, REFIID iid)
{
    if (FAILED(hr)) {
        _com_issue_errorex(hr, object, iid);
    }
    return hr;
}

// Inside a catch block at an interface boundary: the HRESULT the method
// returns for the exception in flight (a _com_error's own code, whose error
// object becomes the thread's again; E_OUTOFMEMORY for bad_alloc; E_FAIL
// for anything else).
HRESULT hresultFromCurrentException() noexcept;

} // namespace vemo::com
