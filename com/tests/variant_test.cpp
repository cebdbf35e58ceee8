/*
 * Tests the VARIANT functions through a table of VariantChangeType conversions and a few targeted
 * cases: in-place and by-reference conversion, the references and copies that VariantCopy and
 * VariantCopyInd make, deep array copies, and VariantClear refusing bad tags and locked arrays.
 * Small helpers build raw values with a chosen tag and union member, and sameValue compares two
 * values by tag and then by text or raw bits. Each failing conversion in the table is also checked
 * to leave its destination as it was.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "com/safearray.h"
#include "com/variant.h"
#include "com/tests/test_interfaces.h"

namespace vemo::com {
namespace {

// The union is zeroed before a narrow member is written, so the bytes above it stay zero and
// sameValue's 64-bit comparison sees only the value. Tags not listed, such as VT_I8, take the
// whole integer.
Variant make(VARTYPE type, long long integer)
{
    Variant value;
    value.vt = type;
    value.llVal = 0;
    switch (type) {
    case VT_I1: value.cVal = static_cast<CHAR>(integer); break;
    case VT_UI1: value.bVal = static_cast<BYTE>(integer); break;
    case VT_I2: value.iVal = static_cast<SHORT>(integer); break;
    case VT_UI2: value.uiVal = static_cast<USHORT>(integer); break;
    case VT_BOOL: value.boolVal = static_cast<VARIANT_BOOL>(integer); break;
    case VT_I4: value.lVal = static_cast<LONG>(integer); break;
    case VT_UI4: value.ulVal = static_cast<ULONG>(integer); break;
    default: value.llVal = integer; break;
    }
    return value;
}

// VT_R4 stores a float and any other tag, VT_DATE included, the double; the float leaves the upper
// four bytes as VariantInit zeroed them.
Variant real(VARTYPE type, double number)
{
    Variant value;
    value.vt = type;
    if (type == VT_R4) {
        value.fltVal = static_cast<float>(number);
    } else {
        value.dblVal = number;
    }
    return value;
}

Variant unsigned64(unsigned long long number)
{
    Variant value;
    value.vt = VT_UI8;
    value.ullVal = number;
    return value;
}

// Only the tag is set and the union stays zero, so typed(VT_ARRAY | VT_I4) holds a null array,
// which VariantClear skips, and an unknown tag makes the destructor's VariantClear return
// DISP_E_BADVARTYPE without touching anything.
Variant typed(VARTYPE type)
{
    Variant value;
    value.vt = type;
    return value;
}

// Same tag and same value (text by content, numbers by their bits).
::testing::AssertionResult sameValue(const VARIANT& actual, const VARIANT& expected)
{
    if (actual.vt != expected.vt) {
        return ::testing::AssertionFailure() << "vt " << actual.vt << " instead of " << expected.vt;
    }
    if (actual.vt == VT_BSTR) {
        if (bstrView(actual.bstrVal) != bstrView(expected.bstrVal)) {
            return ::testing::AssertionFailure()
                << "text \"" << bstrView(actual.bstrVal) << "\" instead of \"" << bstrView(expected.bstrVal) << "\"";
        }
        return ::testing::AssertionSuccess();
    }
    // Every other tag compares all 64 bits of the union, so a VT_I2 result matches only if its
    // upper bytes are zero too; pointer tags compare the pointers.
    if (actual.llVal != expected.llVal) {
        return ::testing::AssertionFailure() << "bits " << std::hex << actual.llVal << " instead of " << expected.llVal;
    }
    return ::testing::AssertionSuccess();
}

// One conversion row; failing rows leave `expected` empty because it is never read for them.
struct ChangeCase {
    const char* name;
    Variant source;
    VARTYPE target;
    USHORT flags;
    HRESULT hr;
    Variant expected;
};

TEST(VariantTest, ChangeTypeTable)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The rows cover integer limits at both ends, round half to even (2.5 gives 2, 3.5 gives 4,
    // -2.5 gives -2), rounding that carries a real past a limit (32767.5 rounds to 32768, beyond
    // VT_I2, while 32767.4 gives 32767), UI8 max printed with all 20 digits, text with spaces,
    // sign, &H hex and decimals, true as -1 in integers and text, and tags this layer refuses.
    const ChangeCase cases[] = {
        {"I4 into I2 range", make(VT_I4, -32768), VT_I2, 0, S_OK, make(VT_I2, -32768)},
        {"I4 above I2", make(VT_I4, 70000), VT_I2, 0, DISP_E_OVERFLOW, {}},
        {"negative into UI1", make(VT_I4, -5), VT_UI1, 0, DISP_E_OVERFLOW, {}},
        {"UI8 max into I8", unsigned64(std::numeric_limits<unsigned long long>::max()), VT_I8, 0, DISP_E_OVERFLOW, {}},
        {"UI8 max stays exact", unsigned64(std::numeric_limits<unsigned long long>::max()), VT_BSTR, 0, S_OK,
            Variant("18446744073709551615")},
        {"half rounds to even down", real(VT_R8, 2.5), VT_I4, 0, S_OK, make(VT_I4, 2)},
        {"half rounds to even up", real(VT_R8, 3.5), VT_I4, 0, S_OK, make(VT_I4, 4)},
        {"negative half", real(VT_R8, -2.5), VT_I2, 0, S_OK, make(VT_I2, -2)},
        {"real just inside I2", real(VT_R8, 32767.4), VT_I2, 0, S_OK, make(VT_I2, 32767)},
        {"real rounding past I2", real(VT_R8, 32767.5), VT_I2, 0, DISP_E_OVERFLOW, {}},
        {"NaN", real(VT_R8, nan), VT_I4, 0, DISP_E_OVERFLOW, {}},
        {"R8 beyond R4", real(VT_R8, 1e300), VT_R4, 0, DISP_E_OVERFLOW, {}},
        {"text with spaces", Variant(" 42 "), VT_I2, 0, S_OK, make(VT_I2, 42)},
        {"negative text", Variant("-7"), VT_I4, 0, S_OK, make(VT_I4, -7)},
        {"hex text", Variant("&H1F"), VT_I4, 0, S_OK, make(VT_I4, 31)},
        {"decimal text rounds", Variant("1.5"), VT_I4, 0, S_OK, make(VT_I4, 2)},
        {"I8 max text exact", Variant("9223372036854775807"), VT_I8, 0, S_OK,
            make(VT_I8, std::numeric_limits<long long>::max())},
        {"text beyond UI8", Variant("18446744073709551616"), VT_UI8, 0, DISP_E_OVERFLOW, {}},
        {"not a number", Variant("abc"), VT_I4, 0, DISP_E_TYPEMISMATCH, {}},
        {"empty text", Variant(""), VT_I4, 0, DISP_E_TYPEMISMATCH, {}},
        {"trailing junk", Variant("12x"), VT_I4, 0, DISP_E_TYPEMISMATCH, {}},
        {"true text", Variant("true"), VT_BOOL, 0, S_OK, make(VT_BOOL, VARIANT_TRUE)},
        {"zero into bool", make(VT_I4, 0), VT_BOOL, 0, S_OK, make(VT_BOOL, VARIANT_FALSE)},
        {"bool into I2", Variant(true), VT_I2, 0, S_OK, make(VT_I2, -1)},
        {"bool into UI1", Variant(true), VT_UI1, 0, S_OK, make(VT_UI1, 255)},
        {"bool into text", Variant(true), VT_BSTR, 0, S_OK, Variant("-1")},
        {"bool into alpha text", Variant(false), VT_BSTR, VARIANT_ALPHABOOL, S_OK, Variant("False")},
        {"short into text", Variant(SHORT(-32768)), VT_BSTR, 0, S_OK, Variant("-32768")},
        {"real into text", real(VT_R8, 1.5), VT_BSTR, 0, S_OK, Variant("1.5")},
        {"empty into I2", Variant(), VT_I2, 0, S_OK, make(VT_I2, 0)},
        {"empty into text", Variant(), VT_BSTR, 0, S_OK, Variant("")},
        {"null into I2", typed(VT_NULL), VT_I2, 0, DISP_E_TYPEMISMATCH, {}},
        {"number into error", make(VT_I4, 1), VT_ERROR, 0, DISP_E_TYPEMISMATCH, {}},
        {"number into empty", make(VT_I4, 1), VT_EMPTY, 0, DISP_E_TYPEMISMATCH, {}},
        {"unknown tag", typed(0x00FF), VT_I4, 0, DISP_E_BADVARTYPE, {}},
        {"unknown target", make(VT_I4, 1), 0x00FF, 0, DISP_E_BADVARTYPE, {}},
        {"array into scalar", typed(VT_ARRAY | VT_I4), VT_I4, 0, DISP_E_TYPEMISMATCH, {}},
        {"date from number", make(VT_I4, 2), VT_DATE, 0, S_OK, real(VT_DATE, 2.0)},
        {"date into text", real(VT_DATE, 2.0), VT_BSTR, 0, DISP_E_TYPEMISMATCH, {}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // The destination starts as text so that a failed conversion which wrote anything, even
        // VT_EMPTY, shows up as a different tag or text.
        Variant result(std::string_view("untouched"));
        const HRESULT hr = VariantChangeType(&result, &test.source, test.flags, test.target);
        EXPECT_EQ(hr, test.hr);
        // Branches on the expected result, so a row that wrongly succeeds also fails the
        // "untouched" check.
        if (SUCCEEDED(test.hr)) {
            EXPECT_TRUE(sameValue(result, test.expected));
        } else {
            EXPECT_TRUE(sameValue(result, Variant("untouched"))) << "a failed conversion changed its destination";
        }
    }
}

TEST(VariantTest, ChangeTypeInPlaceAndThroughReferences)
{
    Variant value("123");
    // Source and destination are one VARIANT, so the conversion reads the text "123" while
    // replacing the value that holds it.
    ASSERT_EQ(VariantChangeType(&value, &value, 0, VT_I2), S_OK);
    EXPECT_TRUE(sameValue(value, make(VT_I2, 123)));

    // A failed in-place conversion keeps the value.
    Variant text("abc");
    EXPECT_EQ(VariantChangeType(&text, &text, 0, VT_I2), DISP_E_TYPEMISMATCH);
    EXPECT_TRUE(sameValue(text, Variant("abc")));

    // The Variant below only points at this SHORT; its destructor frees nothing for a VT_BYREF
    // value, so the stack variable is never freed.
    SHORT stored = 261;
    Variant reference;
    reference.vt = VT_BYREF | VT_I2;
    reference.piVal = &stored;
    Variant converted;
    ASSERT_EQ(VariantChangeType(&converted, &reference, 0, VT_BSTR), S_OK);
    EXPECT_TRUE(sameValue(converted, Variant("261")));
}

TEST(VariantTest, CopyAndClearOwnWhatTheyHold)
{
    ComPtr<ComObject<test::Widget>> widget;
    // makeObject leaves one reference, held by the ComPtr.
    ASSERT_EQ(makeObject(&widget), S_OK);
    {
        Variant holder(widget->unknown());
        EXPECT_EQ(widget->referenceCount(), 2u);
        Variant copy = holder;
        EXPECT_EQ(widget->referenceCount(), 3u);
        EXPECT_EQ(copy.punkVal, holder.punkVal);
        // Converting to IUnknown asks the object again.
        Variant unknown;
        ASSERT_EQ(VariantChangeType(&unknown, &copy, 0, VT_UNKNOWN), S_OK);
        EXPECT_EQ(widget->referenceCount(), 4u);
    }
    // Each of the three Variants in the block released its reference at the closing brace.
    EXPECT_EQ(widget->referenceCount(), 1u);

    Variant text("phone");
    Variant copy;
    ASSERT_EQ(VariantCopy(&copy, &text), S_OK);
    // A BSTR copy is a new allocation, equal only by content.
    EXPECT_NE(copy.bstrVal, text.bstrVal);
    EXPECT_TRUE(sameValue(copy, text));

    // By-reference values copy the pointer, and CopyInd copies what it
    // points to.
    BSTR shared = SysAllocString("shared");
    Variant reference;
    reference.vt = VT_BYREF | VT_BSTR;
    reference.pbstrVal = &shared;
    Variant pointerCopy;
    ASSERT_EQ(VariantCopy(&pointerCopy, &reference), S_OK);
    EXPECT_EQ(pointerCopy.pbstrVal, &shared);
    Variant valueCopy;
    ASSERT_EQ(VariantCopyInd(&valueCopy, &reference), S_OK);
    EXPECT_EQ(valueCopy.vt, VT_BSTR);
    EXPECT_NE(valueCopy.bstrVal, shared);
    EXPECT_EQ(bstrView(valueCopy.bstrVal), "shared");
    // Clearing a VT_BYREF value frees nothing, so `shared` is freed once, by SysFreeString below,
    // and `reference` frees nothing either.
    pointerCopy.put();
    SysFreeString(shared);
}

TEST(VariantTest, ArraysAreCopiedDeep)
{
    Variant holder;
    holder.vt = VT_ARRAY | VT_BSTR;
    holder.parray = SafeArrayCreateVector(VT_BSTR, 0, 2);
    LONG index = 1;
    // The Bstr temporary ends with this statement, so reading "nv" back from the copy needs the
    // array to hold its own copy of the text; index 0 is left unfilled.
    ASSERT_EQ(SafeArrayPutElement(holder.parray, &index, Bstr("nv").get()), S_OK);

    Variant copy = holder;
    // A different array pointer shows the copy is deep rather than shared.
    ASSERT_NE(copy.parray, holder.parray);
    BSTR element = nullptr;
    ASSERT_EQ(SafeArrayGetElement(copy.parray, &index, &element), S_OK);
    // Bstr::adopt takes over the BSTR handed out by SafeArrayGetElement and frees it after the
    // comparison.
    EXPECT_EQ(Bstr::adopt(element), "nv");
}

TEST(VariantTest, ClearRefusesUnknownTagsAndLockedArrays)
{
    VARIANT bad;
    VariantInit(&bad);
    bad.vt = VT_VARIANT; // a VARIANT may hold one only by reference
    EXPECT_EQ(VariantClear(&bad), DISP_E_BADVARTYPE);
    // The rejected tag is left in place rather than reset to VT_EMPTY.
    EXPECT_EQ(bad.vt, VT_VARIANT);

    Variant locked;
    locked.vt = VT_ARRAY | VT_UI1;
    locked.parray = SafeArrayCreateVector(VT_UI1, 0, 4);
    void* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(locked.parray, &data), S_OK);
    EXPECT_EQ(VariantClear(&locked), DISP_E_ARRAYISLOCKED);
    // The lock is released before `locked` goes out of scope, so its destructor's VariantClear can
    // destroy the array.
    EXPECT_EQ(SafeArrayUnaccessData(locked.parray), S_OK);
}

} // namespace
} // namespace vemo::com
