/*
 * Carries a late-bound call between Invoke's VARIANT arguments and a member's typed frame.
 * prepareCall converts each [in] argument into the frame before the member runs, and finishCall
 * hands the [out] values back afterward. A member with a single [out] returns it as the call's
 * result; with several, the numbers go back by reference or as one text. textArgument, longResult
 * and textResult serve hooks that answer a call themselves.
 */
#include "controls/server/dispatch_impl.h"

#include <string>

namespace vemo::controls {

namespace {

using com::DispatchParam;
using com::DispatchType;

// Stores the failing argument's index (0 is the first) only when the caller gave a place for it;
// hr is returned unchanged.
HRESULT argumentFailed(const DispatchCall& call, UINT index, HRESULT hr)
{
    if (call.argumentError != nullptr) {
        *call.argumentError = index;
    }
    return hr;
}

// `value` converted to `type` into `converted` (texts and objects stay
// the caller's).
HRESULT convertArgument(const VARIANT& value, DispatchType type, VARIANT& converted)
{
    VariantInit(&converted);
    switch (type) {
    case DispatchType::Long:
        // VariantChangeType coerces to VT_I4, so for example a VT_I2 of 12 becomes a long 12; any
        // coercion failure is reported as DISP_E_TYPEMISMATCH.
        return FAILED(VariantChangeType(&converted, &value, 0, VT_I4)) ? DISP_E_TYPEMISMATCH : S_OK;
    case DispatchType::Text:
        if (value.vt != VT_BSTR) {
            return DISP_E_TYPEMISMATCH;
        }
        // A shallow copy: `converted` shares the caller's BSTR and frees nothing.
        converted = value;
        return S_OK;
    case DispatchType::Unknown:
        // Nothing given stands for a null object.
        if (value.vt != VT_EMPTY && value.vt != VT_UNKNOWN && value.vt != VT_DISPATCH) {
            return DISP_E_TYPEMISMATCH;
        }
        converted.vt = VT_UNKNOWN;
        // A VT_DISPATCH value is read through punkVal because IDispatch derives from IUnknown and
        // shares the union's storage.
        converted.punkVal = value.vt == VT_EMPTY ? nullptr : value.punkVal;
        return S_OK;
    }
    return DISP_E_TYPEMISMATCH;
}

UINT outCount(std::span<const DispatchParam> params)
{
    UINT count = 0;
    for (const DispatchParam& param : params) {
        count += param.out ? 1 : 0;
    }
    return count;
}

// Several numbers: back through the arguments given by reference (one per
// value, in order), or as "A B ..." when the call gives no argument.
HRESULT finishSeveral(std::span<const DispatchParam> params, const DispatchCall& call, const com::DispatchFrame& frame,
    HRESULT hr)
{
    const UINT count = call.count();
    if (count == params.size()) {
        bool byReference = true;
        for (UINT i = 0; i < count; ++i) {
            // Every argument must be VT_BYREF|VT_I4; a single plain value rules out the
            // by-reference path.
            byReference = byReference && call.argument(i)->vt == (VT_BYREF | VT_I4);
        }
        if (byReference) {
            for (UINT i = 0; i < count; ++i) {
                *call.argument(i)->plVal = frame.value(i).lVal;
            }
            return hr;
        }
    }
    // Arguments that are given but do not all match one by-reference number per value are rejected
    // as a whole.
    if (count != 0) {
        return DISP_E_TYPEMISMATCH;
    }
    if (call.result != nullptr) {
        std::string text;
        for (UINT i = 0; i < params.size(); ++i) {
            // For example, frame values 3 and 7 give "3 7"; the text is built only when a result
            // slot exists.
            text += (i == 0 ? "" : " ") + std::to_string(frame.value(i).lVal);
        }
        call.result->vt = VT_BSTR;
        call.result->bstrVal = SysAllocString(text.c_str());
    }
    return hr;
}

} // namespace

HRESULT textArgument(const DispatchCall& call, UINT index, BSTR* out)
{
    const VARIANT* value = call.argument(index);
    if (value == nullptr) {
        // Past the last argument, `out` is left unset.
        return DISP_E_PARAMNOTFOUND;
    }
    if (value->vt != VT_BSTR) {
        return DISP_E_TYPEMISMATCH;
    }
    *out = value->bstrVal;
    return S_OK;
}

void longResult(VARIANT* result, LONG value)
{
    if (result != nullptr) {
        VariantInit(result);
        result->vt = VT_I4;
        result->lVal = value;
    }
}

void textResult(VARIANT* result, BSTR text)
{
    if (result == nullptr) {
        // The text is freed when there is no result to take it, so the BSTR passed in is always
        // consumed.
        SysFreeString(text);
        return;
    }
    VariantInit(result);
    result->vt = VT_BSTR;
    result->bstrVal = text;
}

namespace detail {

HRESULT prepareCall(std::span<const DispatchParam> params, const DispatchCall& call, com::DispatchFrame& frame)
{
    // With several [out] values, neither the count nor the types are checked here; finishSeveral
    // reads the arguments after the member runs.
    if (outCount(params) > 1) {
        // The arguments are read once the member has run.
        if (call.result != nullptr) {
            VariantInit(call.result);
        }
        return S_OK;
    }
    UINT ins = 0;
    for (const DispatchParam& param : params) {
        ins += param.out ? 0 : 1;
    }
    // Only [in] parameters need arguments: a member with one [in] and one [out] takes exactly one
    // argument, else DISP_E_BADPARAMCOUNT.
    if (call.count() != ins) {
        return DISP_E_BADPARAMCOUNT;
    }
    UINT argument = 0;
    // `argument` advances only on [in] parameters: for parameters (out, in), argument 0 fills
    // frame slot 1.
    for (UINT i = 0; i < params.size(); ++i) {
        if (params[i].out) {
            continue;
        }
        VARIANT converted;
        if (const HRESULT hr = convertArgument(*call.argument(argument), params[i].type, converted); FAILED(hr)) {
            return argumentFailed(call, argument, hr);
        }
        frame.setIn(i, converted);
        ++argument;
    }
    return S_OK;
}

HRESULT finishCall(std::span<const DispatchParam> params, const DispatchCall& call, com::DispatchFrame& frame,
    HRESULT hr)
{
    // The same [out] count as in prepareCall chooses the several-values path, matching how the
    // arguments were left unread.
    if (outCount(params) > 1) {
        return finishSeveral(params, call, frame, hr);
    }
    for (UINT i = 0; i < params.size(); ++i) {
        // The value as the member left it, whatever it answered; with no
        // result to take it, the frame frees a text or an object.
        if (params[i].out && call.result != nullptr) {
            VariantInit(call.result);
            *call.result = frame.take(i);
        }
    }
    return hr;
}

} // namespace detail

} // namespace vemo::controls
