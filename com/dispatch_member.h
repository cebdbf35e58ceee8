// The dispatch table of a dual interface, which the interface generator
// writes beside the interface (DispatchTable<I>::members): one row per
// member with its name, dispatch id, kind and parameters, and a function
// that calls the member with the values of a DispatchFrame. A late-bound
// face (IDispatch) converts the caller's arguments into the frame, calls
// the row and hands the [out] values back. The tables are constant data;
// a frame belongs to one call on one thread.
#pragma once

#include <array>
#include <cstddef>

#include "com/dispatch.h"

namespace vemo::com {

enum class DispatchKind : unsigned char { Method, PropertyGet, PropertyPut };

// How a parameter travels in a late-bound call: a number (an integer or
// enumeration of at most 32 bits, as VT_I4), a text (VT_BSTR) or an
// object (VT_UNKNOWN).
enum class DispatchType : unsigned char { Long, Text, Unknown };

struct DispatchParam {
    DispatchType type = DispatchType::Long;
    bool out = false; // the member writes it ([out], [out, retval])
};

inline constexpr std::size_t kMaxDispatchParams = 8;

// The values of one call, by parameter position. [in] values are the
// caller's (texts and objects borrowed); [out] values the member wrote
// are the frame's until taken.
class DispatchFrame {
public:
    DispatchFrame()
    {
        for (auto& value : values_) {
            VariantInit(&value);
        }
    }
    ~DispatchFrame()
    {
        for (std::size_t i = 0; i < values_.size(); ++i) {
            if (owned_[i]) {
                VariantClear(&values_[i]);
            }
        }
    }
    DispatchFrame(const DispatchFrame&) = delete;
    DispatchFrame& operator=(const DispatchFrame&) = delete;

    // An [in] value, converted to its parameter's type.
    void setIn(UINT index, const VARIANT& value) { values_[index] = value; }
    LONG longIn(UINT index) const { return values_[index].lVal; }
    BSTR textIn(UINT index) const { return values_[index].bstrVal; }
    IUnknown* unknownIn(UINT index) const { return values_[index].punkVal; }

    // The [out] values: the frame takes the text or object.
    void setLong(UINT index, LONG value) { store(index, VT_I4).lVal = value; }
    void setText(UINT index, BSTR value) { store(index, VT_BSTR).bstrVal = value; }
    void setUnknown(UINT index, IUnknown* value) { store(index, VT_UNKNOWN).punkVal = value; }
    // An [out] value as a VARIANT, now the caller's (VT_EMPTY when the
    // member wrote none).
    VARIANT take(UINT index)
    {
        VARIANT value = values_[index];
        VariantInit(&values_[index]);
        owned_[index] = false;
        return value;
    }
    const VARIANT& value(UINT index) const { return values_[index]; }

private:
    VARIANT& store(UINT index, VARTYPE type)
    {
        if (owned_[index]) {
            VariantClear(&values_[index]);
        }
        owned_[index] = true;
        values_[index].vt = type;
        return values_[index];
    }

    std::array<VARIANT, kMaxDispatchParams> values_;
    std::array<bool, kMaxDispatchParams> owned_{};
};

template <class Interface> struct DispatchMember {
    const char* name;
    DISPID id;
    DispatchKind kind;
    UINT paramCount;
    std::array<DispatchParam, kMaxDispatchParams> params;
    HRESULT (*call)(Interface& object, DispatchFrame& frame);
};

// Specialised by the generated header of each dual interface with
// `static constexpr std::array<DispatchMember<Interface>, N> members`.
template <class Interface> struct DispatchTable;

} // namespace vemo::com
