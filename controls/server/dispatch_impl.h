// The late-bound face (IDispatch) of every control, read from the dispatch
// table the interface generator writes for the control's dual interface
// (com/dispatch_member.h): members found by name without regard to case,
// calls chosen by dispatch id and flags, arguments (last first, as
// IDispatch passes them) converted to the member's parameters, [out]
// values handed back. A control derives from DispatchImpl<Control, I> in
// place of I. Where a control's answer differs from the table's rule, the
// control names a hook for that member in
//   static constexpr DispatchHook<Control> kDispatchHooks[]
// Calls run on the caller's thread, as the interface's members do.
#pragma once

#include <span>
#include <strings.h>

#include "com/dispatch_member.h"
#include "com/out_value.h"

namespace vemo::controls {

// What a property read answers to a call whose flags ask for neither a
// read nor a method call nor a write (no flag, or a write by reference).
enum class UnaskedRead {
    CountFirst, // DISP_E_BADPARAMCOUNT with arguments, else DISP_E_MEMBERNOTFOUND
    NotFound, // DISP_E_MEMBERNOTFOUND
    Read, // the property is read
};

// One late-bound call as Invoke received it.
struct DispatchCall {
    WORD flags = 0;
    const DISPPARAMS* params = nullptr;
    VARIANT* result = nullptr;
    UINT* argumentError = nullptr;

    UINT count() const { return params == nullptr ? 0 : params->cArgs; }
    // Argument `index` (0: the first); null past the last.
    const VARIANT* argument(UINT index) const
    {
        return index < count() ? &params->rgvarg[params->cArgs - 1 - index] : nullptr;
    }
};

// The answer of one member of `Control` that is not the table's: `run`
// answers the call once its flags have chosen the member.
template <class Control> struct DispatchHook {
    DISPID id;
    com::DispatchKind kind;
    HRESULT (*run)(Control& control, const DispatchCall& call);
};

// A text argument (VT_BSTR only; the BSTR stays the caller's).
HRESULT textArgument(const DispatchCall& call, UINT index, BSTR* out);
// Results into the call's VARIANT (the text is handed over, or freed
// without one).
void longResult(VARIANT* result, LONG value);
void textResult(VARIANT* result, BSTR text);

namespace detail {

// Before the member runs: the arguments into `frame`; a failure is the
// call's answer.
HRESULT prepareCall(std::span<const com::DispatchParam> params, const DispatchCall& call, com::DispatchFrame& frame);
// After: the member's [out] values to the caller; the call's answer.
HRESULT finishCall(std::span<const com::DispatchParam> params, const DispatchCall& call, com::DispatchFrame& frame,
    HRESULT hr);

// The member that `call` names by `id` and its flags: a write when the
// flags ask for one and the property takes one, else a read, else a method
// called as one. A failure is the call's answer.
template <class Row, std::size_t N>
HRESULT chooseMember(const std::array<Row, N>& rows, DISPID id, const DispatchCall& call, UnaskedRead unaskedRead,
    const Row** chosen)
{
    const Row* put = nullptr;
    const Row* get = nullptr;
    const Row* method = nullptr;
    for (const Row& row : rows) {
        if (row.id == id) {
            (row.kind == com::DispatchKind::PropertyPut          ? put
                    : row.kind == com::DispatchKind::PropertyGet ? get
                                                                 : method) = &row;
        }
    }
    if ((call.flags & DISPATCH_PROPERTYPUT) != 0 && put != nullptr) {
        *chosen = put;
    } else if (get != nullptr) {
        if ((call.flags & (DISPATCH_PROPERTYGET | DISPATCH_METHOD)) == 0) {
            switch (unaskedRead) {
            case UnaskedRead::CountFirst: return call.count() != 0 ? DISP_E_BADPARAMCOUNT : DISP_E_MEMBERNOTFOUND;
            case UnaskedRead::NotFound: return DISP_E_MEMBERNOTFOUND;
            case UnaskedRead::Read: break;
            }
        }
        *chosen = get;
    } else if (method != nullptr && (call.flags & DISPATCH_METHOD) != 0) {
        *chosen = method;
    } else {
        return DISP_E_MEMBERNOTFOUND;
    }
    return S_OK;
}

} // namespace detail

// The dispatch id of `names[0]` in `rows`, without regard to case; the
// names after it (of arguments) are never known.
template <class Row, std::size_t N>
HRESULT dispatchIdsOfNames(const std::array<Row, N>& rows, LPOLESTR* names, UINT count, DISPID* ids)
{
    if (names == nullptr || ids == nullptr) {
        return E_POINTER;
    }
    HRESULT hr = S_OK;
    for (UINT i = 0; i < count; ++i) {
        ids[i] = DISPID_UNKNOWN;
        for (const Row& row : rows) {
            if (i == 0 && names[i] != nullptr && ::strcasecmp(row.name, names[i]) == 0) {
                ids[i] = row.id;
            }
        }
        if (ids[i] == DISPID_UNKNOWN) {
            hr = DISP_E_UNKNOWNNAME;
        }
    }
    return hr;
}

// Runs `row` on `object` by the table's rule: the call brings each [in]
// value (converted to the parameter's type; a failure names the argument,
// 0 the first); one [out] value is the result; several numbers go back
// through the arguments given by reference or, with no argument, as one
// text of the numbers separated by blanks.
template <class Interface>
HRESULT runMember(const com::DispatchMember<Interface>& row, Interface& object, const DispatchCall& call)
{
    const std::span<const com::DispatchParam> params(row.params.data(), row.paramCount);
    com::DispatchFrame frame;
    if (const HRESULT hr = detail::prepareCall(params, call, frame); FAILED(hr)) {
        return hr;
    }
    const HRESULT hr = row.call(object, frame);
    return detail::finishCall(params, call, frame, hr);
}

template <class Control, class Interface, UnaskedRead unaskedRead = UnaskedRead::CountFirst>
class DispatchImpl : public Interface {
public:
    // No type information: the members are found by name.
    HRESULT GetTypeInfoCount(UINT* count) final { return com::copyOut(0, count); }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) final
    {
        if (info != nullptr) {
            *info = nullptr;
        }
        return E_NOTIMPL;
    }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) final
    {
        return dispatchIdsOfNames(com::DispatchTable<Interface>::members, names, count, ids);
    }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
        UINT* argumentError) final
    {
        const DispatchCall call{flags, params, result, argumentError};
        const com::DispatchMember<Interface>* row = nullptr;
        if (const HRESULT hr = detail::chooseMember(com::DispatchTable<Interface>::members, id, call, unaskedRead,
                &row);
            FAILED(hr)) {
            return hr;
        }
        if constexpr (requires { Control::kDispatchHooks; }) {
            for (const DispatchHook<Control>& hook : Control::kDispatchHooks) {
                if (hook.id == row->id && hook.kind == row->kind) {
                    return hook.run(static_cast<Control&>(*this), call);
                }
            }
        }
        return runMember(*row, static_cast<Interface&>(*this), call);
    }

protected:
    DispatchImpl() = default;
    ~DispatchImpl() = default;
};

} // namespace vemo::controls
