/*
 * Exercises the SAFEARRAY functions: bounds and element-size queries, index checks, refused
 * element types and shapes, lock counting, redimensioning, and element ownership for strings,
 * interfaces and variants. SafeArray holds each array for its scope, and SafeArrayData<T> locks
 * one to expose its elements as a typed range.
 */
#include <gtest/gtest.h>

#include "com/safearray.h"
#include "com/tests/test_interfaces.h"

namespace vemo::com {
namespace {

TEST(SafeArrayTest, BoundsElementSizeAndIndexChecks)
{
    // Lower bound 5 with 3 elements gives indexes 5 to 7, so the upper bound is 5 + 3 - 1 = 7.
    SafeArray array(SafeArrayCreateVector(VT_I2, 5, 3));
    ASSERT_NE(array.get(), nullptr);
    LONG low = 0;
    LONG high = 0;
    EXPECT_EQ(SafeArrayGetLBound(array.get(), 1, &low), S_OK);
    EXPECT_EQ(SafeArrayGetUBound(array.get(), 1, &high), S_OK);
    EXPECT_EQ(low, 5);
    EXPECT_EQ(high, 7);
    // A one-dimensional array has no dimension 2.
    EXPECT_EQ(SafeArrayGetLBound(array.get(), 2, &low), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayGetDim(array.get()), 1u);
    EXPECT_EQ(SafeArrayGetElemsize(array.get()), 2u);
    VARTYPE type = VT_EMPTY;
    EXPECT_EQ(SafeArrayGetVartype(array.get(), &type), S_OK);
    EXPECT_EQ(type, VT_I2);

    // Index 4 is one below the lower bound and 8 is one past the upper bound.
    for (LONG index : {4, 8}) {
        SHORT value = 1;
        EXPECT_EQ(SafeArrayPutElement(array.get(), &index, &value), DISP_E_BADINDEX) << index;
        EXPECT_EQ(SafeArrayGetElement(array.get(), &index, &value), DISP_E_BADINDEX) << index;
    }
    LONG last = 7;
    SHORT value = -2;
    ASSERT_EQ(SafeArrayPutElement(array.get(), &last, &value), S_OK);
    SafeArrayData<SHORT> data(array.get());
    ASSERT_TRUE(data.ok());
    ASSERT_EQ(data.elements().size(), 3u);
    // Index 7 maps to element 7 - 5 = 2 in the zero-based view.
    EXPECT_EQ(data.elements()[2], -2);
    // Elements never written read as zero, so creation zero-fills the storage.
    EXPECT_EQ(data.elements()[0], 0);

    // A guard of the wrong element size refuses the array.
    EXPECT_FALSE(SafeArrayData<LONG>(array.get()).ok());

    SafeArray empty(SafeArrayCreateVector(VT_UI1, 0, 0));
    EXPECT_EQ(SafeArrayGetUBound(empty.get(), 1, &high), S_OK);
    // With zero elements and lower bound 0, the upper bound is 0 + 0 - 1 = -1.
    EXPECT_EQ(high, -1);
}

TEST(SafeArrayTest, RefusesWhatItCannotHold)
{
    SAFEARRAYBOUND bounds[2] = {{2, 0}, {2, 0}};
    // Two dimensions are refused here, as are null bounds, VT_EMPTY, VT_DECIMAL and by-reference
    // element types.
    EXPECT_EQ(SafeArrayCreate(VT_I4, 2, bounds), nullptr);
    EXPECT_EQ(SafeArrayCreate(VT_I4, 1, nullptr), nullptr);
    EXPECT_EQ(SafeArrayCreateVector(VT_EMPTY, 0, 1), nullptr);
    EXPECT_EQ(SafeArrayCreateVector(VT_DECIMAL, 0, 1), nullptr);
    EXPECT_EQ(SafeArrayCreateVector(VT_I4 | VT_BYREF, 0, 1), nullptr);
}

TEST(SafeArrayTest, LocksGuardDestroyAndRedim)
{
    // A raw pointer lets the test call SafeArrayDestroy itself while the array is locked.
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, 24);
    void* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(array, &data), S_OK);
    EXPECT_EQ(data, array->pvData);
    SAFEARRAYBOUND smaller{8, 0};
    // While AccessData holds a lock, both Redim and Destroy are refused.
    EXPECT_EQ(SafeArrayRedim(array, &smaller), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(SafeArrayDestroy(array), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(SafeArrayUnaccessData(array), S_OK);
    // A second Unaccess without a matching Access fails, so the lock count never drops below zero.
    EXPECT_EQ(SafeArrayUnaccessData(array), E_UNEXPECTED);
    EXPECT_EQ(SafeArrayDestroy(array), S_OK);
    EXPECT_EQ(SafeArrayDestroy(nullptr), S_OK);
}

TEST(SafeArrayTest, RedimShrinksAndGrowsWithZeroes)
{
    SafeArray array(SafeArrayCreateVector(VT_I4, 0, 4));
    {
        SafeArrayData<LONG> data(array.get());
        for (LONG i = 0; i < 4; ++i) {
            data.elements()[i] = i + 10;
        }
    }
    SAFEARRAYBOUND two{2, 0};
    ASSERT_EQ(SafeArrayRedim(array.get(), &two), S_OK);
    // Growing from 2 to 5 elements with lower bound 1 keeps 10 and 11 at the front and zero-fills
    // the three new slots.
    SAFEARRAYBOUND five{5, 1};
    ASSERT_EQ(SafeArrayRedim(array.get(), &five), S_OK);
    LONG low = 0;
    SafeArrayGetLBound(array.get(), 1, &low);
    EXPECT_EQ(low, 1);
    SafeArrayData<LONG> data(array.get());
    ASSERT_EQ(data.elements().size(), 5u);
    EXPECT_EQ(data.elements()[0], 10);
    EXPECT_EQ(data.elements()[1], 11);
    EXPECT_EQ(data.elements()[2], 0);
    EXPECT_EQ(data.elements()[4], 0);
}

TEST(SafeArrayTest, ArraysOfStringsAndInterfacesOwnTheirElements)
{
    SafeArray names(SafeArrayCreateVector(VT_BSTR, 0, 3));
    Bstr source("EFS_Dir");
    LONG index = 0;
    // The array stores its own copy, so `source` and the temporary Bstr on the next line stay
    // owned by their wrappers.
    ASSERT_EQ(SafeArrayPutElement(names.get(), &index, source.get()), S_OK);
    index = 2;
    ASSERT_EQ(SafeArrayPutElement(names.get(), &index, Bstr("EFS_Data").get()), S_OK);
    ASSERT_EQ(SafeArrayPutElement(names.get(), &index, Bstr("replaced").get()), S_OK);
    BSTR out = nullptr;
    // GetElement hands back a fresh copy that the caller owns, hence Bstr::adopt.
    ASSERT_EQ(SafeArrayGetElement(names.get(), &index, &out), S_OK);
    EXPECT_EQ(Bstr::adopt(out), "replaced");
    // Shrinking frees the dropped strings (the leak checker watches).
    SAFEARRAYBOUND one{1, 0};
    // Only index 0 ("EFS_Dir") survives, and that is what the copy below must hold.
    ASSERT_EQ(SafeArrayRedim(names.get(), &one), S_OK);

    SafeArray copy;
    ASSERT_EQ(SafeArrayCopy(names.get(), copy.put()), S_OK);
    index = 0;
    ASSERT_EQ(SafeArrayGetElement(copy.get(), &index, &out), S_OK);
    EXPECT_EQ(Bstr::adopt(out), "EFS_Dir");

    ComPtr<ComObject<test::Widget>> widget;
    ASSERT_EQ(makeObject(&widget), S_OK);
    {
        SafeArray objects(SafeArrayCreateVector(VT_UNKNOWN, 0, 2));
        index = 1;
        ASSERT_EQ(SafeArrayPutElement(objects.get(), &index, widget->unknown()), S_OK);
        SafeArray objectsCopy;
        ASSERT_EQ(SafeArrayCopy(objects.get(), objectsCopy.put()), S_OK);
        // One reference comes from `widget`, one from `objects` and one from `objectsCopy`, giving
        // 3; the extra reference from GetElement is dropped by got->Release.
        EXPECT_EQ(widget->referenceCount(), 3u);
        IUnknown* got = nullptr;
        ASSERT_EQ(SafeArrayGetElement(objectsCopy.get(), &index, &got), S_OK);
        EXPECT_EQ(got, widget->unknown());
        got->Release();
    }
    // Leaving the block releases both arrays, returning the count to 1.
    EXPECT_EQ(widget->referenceCount(), 1u);
}

TEST(SafeArrayTest, VariantElementsAreCopies)
{
    SafeArray values(SafeArrayCreateVector(VT_VARIANT, 0, 1));
    Variant text("item 372");
    LONG index = 0;
    ASSERT_EQ(SafeArrayPutElement(values.get(), &index, &text), S_OK);
    Variant out;
    ASSERT_EQ(SafeArrayGetElement(values.get(), &index, out.put()), S_OK);
    EXPECT_EQ(out.vt, VT_BSTR);
    // Put and Get each copy the BSTR, so the string read back has a different pointer but equal
    // text.
    EXPECT_NE(out.bstrVal, text.bstrVal);
    EXPECT_EQ(bstrView(out.bstrVal), "item 372");
}

} // namespace
} // namespace vemo::com
