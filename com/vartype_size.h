// The bytes one value of a plain VARIANT type takes: the one table that a
// SAFEARRAY's elements and the remote call layer's wire both size from.
// Pure; any thread.
#pragma once

#include <cstddef>

#include "com/variant.h"

namespace vemo::com {

// 0 for the types that are not plain values (texts, interfaces, VARIANTs,
// by-reference values and the unknown).
constexpr std::size_t plainTypeSize(VARTYPE type)
{
    switch (type) {
    case VT_I1:
    case VT_UI1: return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL: return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR: return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_DATE: return 8;
    default: return 0;
    }
}

} // namespace vemo::com
