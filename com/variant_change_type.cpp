// VariantChangeType: the conversions between the automation types.
#include "com/variant.h"

#include <charconv>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "com/dispatch.h"

namespace {

using vemo::com::detail::isValidVariantTag;

// A number read from a VARIANT, before it is narrowed to the target.
struct Number {
    enum class Kind { Signed, Unsigned, Real } kind = Kind::Signed;
    long long s = 0;
    unsigned long long u = 0;
    double r = 0;
    // Set for VT_BOOL and "True"/"False" text; it lets narrow wrap the -1 into unsigned targets
    // instead of reporting overflow.
    bool fromBool = false;
};

// Parses text in the C locale: decimal integers exactly, "&H" hex, other
// numbers as reals; spaces around are allowed.
HRESULT parseNumber(std::string_view text, Number& number)
{
    // Only spaces and tabs are trimmed; text that is empty afterwards is a type mismatch.
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    if (text.empty()) {
        return DISP_E_TYPEMISMATCH;
    }
    const char* first = text.data();
    const char* last = first + text.size();
    // Needs at least one digit after "&H"; the digits fill an unsigned 64-bit value, so sixteen F
    // digits fit and a seventeenth overflows.
    if (text.size() > 2 && text[0] == '&' && (text[1] == 'H' || text[1] == 'h')) {
        unsigned long long value = 0;
        const auto [end, error] = std::from_chars(first + 2, last, value, 16);
        if (error == std::errc::result_out_of_range) {
            return DISP_E_OVERFLOW;
        }
        // end != last rejects trailing characters, such as the G in "&H1G".
        if (error != std::errc() || end != last) {
            return DISP_E_TYPEMISMATCH;
        }
        number.kind = Number::Kind::Unsigned;
        number.u = value;
        return S_OK;
    }
    // from_chars takes no leading '+', so it is skipped; a '-' is left for the signed parse, which
    // reads the sign itself.
    const char* digits = first + (*first == '+' ? 1 : 0);
    // Whole numbers are parsed as integers first so 64-bit values beyond 2^53 keep every digit; a
    // fraction, an exponent or an integer overflow falls through to the real parse, e.g. "1.5"
    // stops at '.' and then reads as 1.5.
    if (*first != '-') {
        unsigned long long value = 0;
        const auto [end, error] = std::from_chars(digits, last, value);
        if (error == std::errc() && end == last) {
            number.kind = Number::Kind::Unsigned;
            number.u = value;
            return S_OK;
        }
    } else {
        long long value = 0;
        const auto [end, error] = std::from_chars(first, last, value);
        if (error == std::errc() && end == last) {
            number.kind = Number::Kind::Signed;
            number.s = value;
            return S_OK;
        }
    }
    double value = 0;
    // For negative text digits equals first, so the sign is parsed here too.
    const auto [end, error] = std::from_chars(digits, last, value);
    // result_out_of_range passes this check only so that the next one reports it as overflow
    // rather than mismatch, e.g. "1e400".
    if (end != last || (error != std::errc() && error != std::errc::result_out_of_range)) {
        return DISP_E_TYPEMISMATCH;
    }
    // from_chars also reads "inf" and "nan"; neither is finite, so both report overflow.
    if (error == std::errc::result_out_of_range || !std::isfinite(value)) {
        return DISP_E_OVERFLOW;
    }
    number.kind = Number::Kind::Real;
    number.r = value;
    return S_OK;
}

// ASCII-only case folding; every byte outside A to Z compares as it is.
bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// Reads a numeric, boolean, empty or text VARIANT as a number.
HRESULT readNumber(const VARIANT& source, Number& number)
{
    using Kind = Number::Kind;
    switch (source.vt) {
    // Empty reads as 0, so it converts to zero in every numeric type and to False.
    case VT_EMPTY: number = {Kind::Signed, 0}; return S_OK;
    case VT_I1: number = {Kind::Signed, source.cVal}; return S_OK;
    case VT_I2: number = {Kind::Signed, source.iVal}; return S_OK;
    case VT_I4: number = {Kind::Signed, source.lVal}; return S_OK;
    case VT_INT: number = {Kind::Signed, source.intVal}; return S_OK;
    case VT_I8: number = {Kind::Signed, source.llVal}; return S_OK;
    // The braces fill kind, s, u and r in order, so unsigned values pass 0 for s and land in u.
    case VT_UI1: number = {Kind::Unsigned, 0, source.bVal}; return S_OK;
    case VT_UI2: number = {Kind::Unsigned, 0, source.uiVal}; return S_OK;
    case VT_UI4: number = {Kind::Unsigned, 0, source.ulVal}; return S_OK;
    case VT_UINT: number = {Kind::Unsigned, 0, source.uintVal}; return S_OK;
    case VT_UI8: number = {Kind::Unsigned, 0, source.ullVal}; return S_OK;
    case VT_R4: number = {Kind::Real, 0, 0, source.fltVal}; return S_OK;
    case VT_R8: number = {Kind::Real, 0, 0, source.dblVal}; return S_OK;
    // A date is read as its raw double value.
    case VT_DATE: number = {Kind::Real, 0, 0, source.date}; return S_OK;
    case VT_BOOL:
        // True reads as -1, so VT_BOOL to VT_I4 gives -1.
        number = {Kind::Signed, source.boolVal != VARIANT_FALSE ? -1 : 0};
        number.fromBool = true;
        return S_OK;
    case VT_BSTR: {
        const auto text = vemo::com::bstrView(source.bstrVal);
        // Compared before any trimming, so " True " goes on to parseNumber and fails there as a
        // mismatch.
        if (equalsIgnoringCase(text, "True") || equalsIgnoringCase(text, "False")) {
            number = {Kind::Signed, equalsIgnoringCase(text, "True") ? -1 : 0};
            number.fromBool = true;
            return S_OK;
        }
        return parseNumber(text, number);
    }
    default: return DISP_E_TYPEMISMATCH;
    }
}

// The number as a whole value in [low, high]; reals round half to even.
template <class T> HRESULT narrow(const Number& number, T& out)
{
    using Limits = std::numeric_limits<T>;
    switch (number.kind) {
    case Number::Kind::Signed:
        // if constexpr picks the branch at compile time, so signed and unsigned values are never
        // compared directly.
        if constexpr (!Limits::is_signed) {
            // E.g. True (-1) gives 255 in VT_UI1 and 65535 in VT_UI2.
            if (number.fromBool) {
                // A boolean reads as all bits set in an unsigned type.
                out = static_cast<T>(number.s);
                return S_OK;
            }
            // The cast to unsigned long long is reached only when s is not negative.
            if (number.s < 0 || static_cast<unsigned long long>(number.s) > Limits::max()) {
                return DISP_E_OVERFLOW;
            }
        } else if (number.s < static_cast<long long>(Limits::min())
            || number.s > static_cast<long long>(Limits::max())) {
            return DISP_E_OVERFLOW;
        }
        out = static_cast<T>(number.s);
        return S_OK;
    case Number::Kind::Unsigned:
        // E.g. 200 into VT_I1 exceeds 127 and overflows.
        if (number.u > static_cast<unsigned long long>(Limits::max())) {
            return DISP_E_OVERFLOW;
        }
        out = static_cast<T>(number.u);
        return S_OK;
    case Number::Kind::Real: {
        if (!std::isfinite(number.r)) {
            return DISP_E_OVERFLOW;
        }
        // In the default rounding mode 2.5 becomes 2 and 3.5 becomes 4.
        const double rounded = std::nearbyint(number.r);
        // Both limits as exact doubles: min is a power of two, max + 1 too.
        const double low = static_cast<double>(Limits::min());
        // (max >> 1) + 1 is half of max + 1 and fits T; doubling it in double gives max + 1
        // exactly. For unsigned long long, 2^63 doubled is 2^64, while converting max itself would
        // also round to 2^64 and an inclusive test would let 2^64 through.
        const double highExclusive = 2.0 * static_cast<double>((Limits::max() >> 1) + 1);
        if (rounded < low || rounded >= highExclusive) {
            return DISP_E_OVERFLOW;
        }
        // rounded lies in [low, highExclusive), so this cast is defined.
        out = static_cast<T>(rounded);
        return S_OK;
    }
    }
    // Reached only for a kind outside the enum.
    return DISP_E_TYPEMISMATCH;
}

double toDouble(const Number& number)
{
    switch (number.kind) {
    case Number::Kind::Signed: return static_cast<double>(number.s);
    // Integers above 2^53 may round here.
    case Number::Kind::Unsigned: return static_cast<double>(number.u);
    case Number::Kind::Real: return number.r;
    }
    return 0;
}

bool isZero(const Number& number)
{
    switch (number.kind) {
    case Number::Kind::Signed: return number.s == 0;
    case Number::Kind::Unsigned: return number.u == 0;
    case Number::Kind::Real: return number.r == 0;
    }
    return true;
}

// Writes the member the target tag names and sets vt only on success, so a failure leaves out as
// VT_EMPTY.
HRESULT writeNumber(const Number& number, VARTYPE type, VARIANT& out)
{
    HRESULT hr = S_OK;
    switch (type) {
    case VT_I1: hr = narrow(number, out.cVal); break;
    case VT_UI1: hr = narrow(number, out.bVal); break;
    case VT_I2: hr = narrow(number, out.iVal); break;
    case VT_UI2: hr = narrow(number, out.uiVal); break;
    case VT_I4: hr = narrow(number, out.lVal); break;
    case VT_UI4: hr = narrow(number, out.ulVal); break;
    case VT_INT: hr = narrow(number, out.intVal); break;
    case VT_UINT: hr = narrow(number, out.uintVal); break;
    case VT_I8: hr = narrow(number, out.llVal); break;
    case VT_UI8: hr = narrow(number, out.ullVal); break;
    // R8 and DATE accept every value without a range check.
    case VT_R8: out.dblVal = toDouble(number); break;
    case VT_DATE: out.date = toDouble(number); break;
    case VT_R4: {
        const double value = toDouble(number);
        // Only magnitudes above FLT_MAX fail; smaller values are rounded by the cast.
        if (std::fabs(value) > FLT_MAX) {
            return DISP_E_OVERFLOW;
        }
        out.fltVal = static_cast<float>(value);
        break;
    }
    // Every nonzero value, 0.5 and -1 alike, becomes VARIANT_TRUE.
    case VT_BOOL: out.boolVal = isZero(number) ? VARIANT_FALSE : VARIANT_TRUE; break;
    default: return DISP_E_TYPEMISMATCH;
    }
    if (SUCCEEDED(hr)) {
        out.vt = type;
    }
    return hr;
}

// An empty result means the tag cannot be formatted; every formatted value has at least one
// character, so convert can treat empty as a mismatch.
std::string formatScalar(const VARIANT& source, USHORT flags)
{
    char buffer[64];
    switch (source.vt) {
    case VT_I1: return std::to_string(source.cVal);
    case VT_I2: return std::to_string(source.iVal);
    case VT_I4: return std::to_string(source.lVal);
    case VT_INT: return std::to_string(source.intVal);
    case VT_I8: return std::to_string(source.llVal);
    case VT_UI1: return std::to_string(source.bVal);
    case VT_UI2: return std::to_string(source.uiVal);
    case VT_UI4: return std::to_string(source.ulVal);
    case VT_UINT: return std::to_string(source.uintVal);
    case VT_UI8: return std::to_string(source.ullVal);
    // Up to 7 and 15 significant digits with trailing zeros dropped: 0.1f prints "0.1", and 1e20
    // prints "1E+20".
    case VT_R4: std::snprintf(buffer, sizeof buffer, "%.7G", static_cast<double>(source.fltVal)); return buffer;
    case VT_R8: std::snprintf(buffer, sizeof buffer, "%.15G", source.dblVal); return buffer;
    case VT_BOOL:
        // VARIANT_ALPHABOOL gives the words; otherwise the digits match the -1 and 0 that
        // readNumber reads.
        if ((flags & VARIANT_ALPHABOOL) != 0) {
            return source.boolVal != VARIANT_FALSE ? "True" : "False";
        }
        return source.boolVal != VARIANT_FALSE ? "-1" : "0";
    // VT_DATE and every other tag not listed fall here, so they do not convert to text.
    default: return {};
    }
}

HRESULT convert(const VARIANT& source, USHORT flags, VARTYPE type, VARIANT& out)
{
    VariantInit(&out);
    // Equal tags, arrays included, are handled entirely by VariantCopy.
    if (source.vt == type) {
        return VariantCopy(&out, &source);
    }
    // Arrays convert only to themselves; a by-reference source was already dereferenced by the
    // caller.
    if ((source.vt & VT_ARRAY) != 0 || (type & (VT_ARRAY | VT_BYREF)) != 0) {
        return DISP_E_TYPEMISMATCH;
    }
    switch (type) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_ERROR: return DISP_E_TYPEMISMATCH;
    case VT_BSTR: {
        // Empty gives an empty text instead of a mismatch.
        if (source.vt == VT_EMPTY) {
            out.bstrVal = SysAllocString("");
        } else {
            const std::string text = formatScalar(source, flags);
            if (text.empty()) {
                return DISP_E_TYPEMISMATCH;
            }
            out.bstrVal = vemo::com::allocBstr(text);
        }
        // A null from either allocation means out of memory.
        if (out.bstrVal == nullptr) {
            return E_OUTOFMEMORY;
        }
        out.vt = VT_BSTR;
        return S_OK;
    }
    case VT_UNKNOWN:
    case VT_DISPATCH: {
        // Only interface sources convert here; a null pointer becomes a null of the target type
        // without any call.
        if (source.vt != VT_UNKNOWN && source.vt != VT_DISPATCH) {
            return DISP_E_TYPEMISMATCH;
        }
        IUnknown* unknown = source.vt == VT_UNKNOWN ? source.punkVal : source.pdispVal;
        if (unknown == nullptr) {
            out.vt = type;
            out.punkVal = nullptr;
            return S_OK;
        }
        void* result = nullptr;
        // QueryInterface adds the reference that out then owns; on failure out stays VT_EMPTY.
        const HRESULT hr = unknown->QueryInterface(type == VT_UNKNOWN ? IID_IUnknown : IID_IDispatch, &result);
        if (FAILED(hr)) {
            return hr;
        }
        out.vt = type;
        out.punkVal = static_cast<IUnknown*>(result);
        return S_OK;
    }
    default: break;
    }
    // None of these sources reaches a numeric or boolean target.
    if (source.vt == VT_NULL || source.vt == VT_ERROR || source.vt == VT_UNKNOWN || source.vt == VT_DISPATCH) {
        return DISP_E_TYPEMISMATCH;
    }
    Number number;
    // E.g. the text "3.5" to VT_I2 reads as Real 3.5, and narrow rounds it to 4.
    HRESULT hr = readNumber(source, number);
    if (FAILED(hr)) {
        return hr;
    }
    return writeNumber(number, type, out);
}

} // namespace

HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT wFlags, VARTYPE vt)
{
    if (pvargDest == nullptr || pvarSrc == nullptr) {
        return E_INVALIDARG;
    }
    // Both tags are checked before anything is copied.
    if (!isValidVariantTag(pvarSrc->vt) || !isValidVariantTag(vt)) {
        return DISP_E_BADVARTYPE;
    }
    // Work on a dereferenced copy, so that the destination (which may be
    // the source) changes only when everything succeeded.
    VARIANT source;
    VariantInit(&source);
    // VariantCopyInd follows a by-reference source to its value, so convert sees only direct
    // values.
    HRESULT hr = VariantCopyInd(&source, pvarSrc);
    if (FAILED(hr)) {
        return hr;
    }
    VARIANT result;
    hr = convert(source, wFlags, vt, result);
    // The copy is cleared before any return from here on.
    VariantClear(&source);
    if (FAILED(hr)) {
        VariantClear(&result);
        return hr;
    }
    // The destination is cleared only after the conversion succeeded; when it is the source, its
    // contents were already copied.
    if (FAILED(hr = VariantClear(pvargDest))) {
        VariantClear(&result);
        return hr;
    }
    *pvargDest = result;
    return S_OK;
}

// The locale argument is unused; the result matches VariantChangeType.
HRESULT VariantChangeTypeEx(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, DWORD, USHORT wFlags, VARTYPE vt)
{
    return VariantChangeType(pvargDest, pvarSrc, wFlags, vt);
}
