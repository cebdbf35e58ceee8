/*
 * Implements _com_error, the exception that holds a failed HRESULT plus at most one reference to
 * an IErrorInfo, along with the throwing helpers and the way back to an HRESULT. The message is
 * built once, in the constructor. The error-object getters read through textOf and give empty
 * values when there is no object. At an interface boundary, hresultFromCurrentException puts the
 * error object back on the thread, so the caller can still find it.
 */
#include "com/com_error.h"

#include <cstdio>
#include <new>
#include <utility>

namespace {

// Tries the system text first, then an interface error number, then the raw code. For example, if
// 0x80040205 had no system text, WCode would give 5 and the message would be "IDispatch error #5".
std::string messageFor(HRESULT hr)
{
    if (const char* text = vemo::com::systemMessageText(hr)) {
        return text;
    }
    char buffer[48];
    if (const WORD code = _com_error::HRESULTToWCode(hr); code != 0) {
        std::snprintf(buffer, sizeof buffer, "IDispatch error #%u", static_cast<unsigned>(code));
    } else {
        std::snprintf(buffer, sizeof buffer, "Unknown error 0x%X", static_cast<unsigned>(hr));
    }
    return buffer;
}

// Reads one BSTR property through a member-function pointer. A null object or a failing getter
// both give an empty string. Otherwise the returned BSTR goes to Bstr::adopt before its text is
// copied out.
std::string textOf(IErrorInfo* info, HRESULT (IErrorInfo::*getter)(BSTR*))
{
    if (info == nullptr) {
        return {};
    }
    BSTR text = nullptr;
    if (FAILED((info->*getter)(&text))) {
        return {};
    }
    return vemo::com::Bstr::adopt(text).str();
}

} // namespace

_com_error::_com_error(HRESULT hr, IErrorInfo* info, bool addRef) noexcept
    : hr_(hr)
    , info_(info)
{
    if (info_ != nullptr && addRef) {
        info_->AddRef();
    }
    // Building the string can throw bad_alloc, and that must not escape a noexcept constructor.
    try {
        message_ = messageFor(hr);
    } catch (...) {
        // Without memory the message stays empty; the code is what counts.
    }
}

_com_error::_com_error(const _com_error& other) noexcept
    : std::exception(other)
    , hr_(other.hr_)
    , info_(other.info_)
{
    if (info_ != nullptr) {
        info_->AddRef();
    }
    try {
        message_ = other.message_;
    } catch (...) {
    }
}

// Copy and swap: `copy` takes its own reference, and its destructor releases the one this object
// held before.
_com_error& _com_error::operator=(const _com_error& other) noexcept
{
    if (this != &other) {
        _com_error copy(other);
        std::swap(hr_, copy.hr_);
        std::swap(info_, copy.info_);
        std::swap(message_, copy.message_);
    }
    return *this;
}

_com_error::~_com_error()
{
    if (info_ != nullptr) {
        info_->Release();
    }
}

// The caller owns the returned reference and must Release it.
IErrorInfo* _com_error::ErrorInfo() const noexcept
{
    if (info_ != nullptr) {
        info_->AddRef();
    }
    return info_;
}

std::string _com_error::Source() const
{
    return textOf(info_, &IErrorInfo::GetSource);
}
std::string _com_error::Description() const
{
    return textOf(info_, &IErrorInfo::GetDescription);
}
std::string _com_error::HelpFile() const
{
    return textOf(info_, &IErrorInfo::GetHelpFile);
}

DWORD _com_error::HelpContext() const
{
    DWORD context = 0;
    // A failing getter gives 0 rather than whatever it may have written.
    if (info_ != nullptr && FAILED(info_->GetHelpContext(&context))) {
        context = 0;
    }
    return context;
}

GUID _com_error::Guid() const
{
    GUID guid{};
    if (info_ != nullptr && FAILED(info_->GetGUID(&guid))) {
        guid = GUID_NULL;
    }
    return guid;
}

WORD _com_error::HRESULTToWCode(HRESULT hr) noexcept
{
    const auto value = static_cast<std::uint32_t>(hr);
    // Example: 0x80040205 gives 5, while 0x80004005 lies below the range and gives 0.
    return value >= 0x80040200u && value <= 0x8004FFFFu ? static_cast<WORD>(value - 0x80040200u) : 0;
}

HRESULT _com_error::WCodeToHRESULT(WORD code) noexcept
{
    // 0x80040200 + 0xFE00 would pass 0x8004FFFF, so codes from 0xFE00 up are clamped to it. Code 5
    // gives 0x80040205.
    return static_cast<HRESULT>(code >= 0xFE00 ? 0x8004FFFFu : 0x80040200u + code);
}

void _com_issue_error(HRESULT hr)
{
    throw _com_error(hr);
}

void _com_issue_errorex(HRESULT hr, IUnknown* object, REFIID iid)
{
    IErrorInfo* info = nullptr;
    if (object != nullptr) {
        ISupportErrorInfo* support = nullptr;
        if (SUCCEEDED(object->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&support)))) {
            // The thread's error object is taken only when the object claims it for `iid`. Any
            // result of GetErrorInfo other than S_OK leaves `info` null. The reference it returns
            // passes to _com_error without an AddRef.
            if (support->InterfaceSupportsErrorInfo(iid) == S_OK && GetErrorInfo(0, &info) != S_OK) {
                info = nullptr;
            }
            support->Release();
        }
    }
    throw _com_error(hr, info);
}

namespace vemo::com {

HRESULT hresultFromCurrentException() noexcept
{
    // Rethrowing the exception in flight is what lets the handlers below sort it by type.
    try {
        throw;
    } catch (const _com_error& error) {
        IErrorInfo* info = error.ErrorInfo();
        if (info != nullptr) {
            // SetErrorInfo keeps its own reference, so the one from ErrorInfo() is released at
            // once.
            SetErrorInfo(0, info);
            info->Release();
        }
        // A _com_error that carries a success code still reports a failure.
        return FAILED(error.Error()) ? error.Error() : E_FAIL;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

} // namespace vemo::com
