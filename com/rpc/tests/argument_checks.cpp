/*
 * Runs one ITestArguments2 method per check and compares what comes back with values the test
 * object computes, so each check also pins down that object's rules: sums, doubled strings,
 * incremented fields, reversed text. Every check frees what the proxy handed back with the
 * allocator that argument kind uses: SysFreeString, CoTaskMemFree, freeRecord or a SafeArray
 * holder. Live-object counts are compared only when local is true, since only then does the object
 * share this process's count.
 */
#include "com/rpc/tests/argument_checks.h"

#include <gtest/gtest.h>

#include <cstring>

#include "com/error_info.h"
#include "com/rpc/marshal.h"
#include "com/rpc/tests/rpc_test_marshal.h"
#include "com/rpc/tests/rpc_test_objects.h"

namespace vemo::com::rpc::test {

void checkScalarsAndEnumsTravelExactly(const ComPtr<ITestArguments2>& args, [[maybe_unused]] bool local)
{
    double sum = 0;
    TestColour colour{};
    // Several values lie outside 32 bits or outside LONG (4000000000u, -(1ll << 40), 1ull << 63),
    // so any narrowing on the way would change the sum.
    ASSERT_EQ(args->Scalars(-5, 250, -30000, 65000, -2000000000, 4000000000u, -(1ll << 40), 1ull << 63, 0.5f, -0.25,
                  VARIANT_TRUE, colourRed, &sum, &colour),
        S_OK);
    // The flag adds +1 to the expected sum, not VARIANT_TRUE's own numeric value; colourRed in
    // gives colourBlue out.
    EXPECT_DOUBLE_EQ(sum,
        -5.0 + 250 + -30000 + 65000 + -2000000000.0 + 4000000000.0 - 1099511627776.0 + 9223372036854775808.0 + 0.5
            - 0.25 + 1);
    EXPECT_EQ(colour, colourBlue);
    // A null [out] pointer reaches the object as null.
    EXPECT_EQ(args->Scalars(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, colourBlue, &sum, nullptr), E_POINTER);
}

void checkStringsKeepNullEmptyAndEmbeddedZeros(const ComPtr<ITestArguments2>& args, [[maybe_unused]] bool local)
{
    // The length 3 includes a zero byte, so a transfer that stopped at the first zero would
    // deliver only "a".
    Bstr in(std::string_view("a\0b", 3));
    BSTR inOut = allocBstr("cd");
    BSTR out = reinterpret_cast<BSTR>(0x1); // garbage the proxy must replace
    char text[] = "xyz";
    char* textOut = nullptr;
    ASSERT_EQ(args->Strings(in.get(), &inOut, &out, text, &textOut), S_OK);
    Bstr inOutHeld = Bstr::adopt(inOut);
    Bstr outHeld = Bstr::adopt(out);
    // The in/out string comes back as the [in] value followed by its old value "cd", five
    // characters with the zero byte kept.
    EXPECT_EQ(inOutHeld.view(), std::string_view("a\0bcd", 5));
    EXPECT_EQ(outHeld.view(), "cd");
    // The [string] argument comes back reversed in task memory, hence CoTaskMemFree.
    EXPECT_STREQ(textOut, "zyx");
    CoTaskMemFree(textOut);

    // A null [in] BSTR stays null (the object answers with a null [out]);
    // an empty one stays empty; a null [string] arrives as null.
    BSTR empty = allocBstr("");
    out = nullptr;
    ASSERT_EQ(args->Strings(nullptr, &empty, &out, nullptr, &textOut), S_OK);
    EXPECT_EQ(out, nullptr);
    EXPECT_NE(empty, nullptr);
    EXPECT_EQ(SysStringLen(empty), 0u);
    // The object reverses "(null)" when its text is null, which proves it saw null rather than an
    // empty string.
    EXPECT_STREQ(textOut, ")llun(");
    SysFreeString(empty);
    CoTaskMemFree(textOut);
}

void checkRecordsWithEveryFieldKind(const ComPtr<ITestArguments2>& args, [[maybe_unused]] bool local)
{
    ComPtr<ITestItem> item;
    ASSERT_EQ(makeItem(3, "in record", item.GetAddressOf()), S_OK);
    TestRecord in{};
    in.Name = allocBstr("rec");
    in.Small = -2;
    // Byte 254 and Unsigned 0xFFFFFFFE sit one below their maximum, so the object's +1 lands
    // exactly on the limit without wrapping.
    in.Byte = 254;
    in.Number = 7;
    in.Unsigned = 0xFFFFFFFEu;
    in.Big = 1ll << 50;
    in.Colour = colourMixed;
    in.Flag = VARIANT_FALSE;
    char text[] = "t";
    in.Text = text;
    in.Inner.Id = IID_ITestItem;
    in.Inner.Ratio = 1.5;
    std::memcpy(in.Fixed, "\x01\x02\x03\x04", 4);
    in.Value.vt = VT_R8;
    in.Value.dblVal = 2.5;
    // Only slot 0 of the two-slot Names array is filled, so the null in slot 1 must also survive
    // the trip.
    in.Names = SafeArrayCreateVector(VT_BSTR, 0, 2);
    static_cast<BSTR*>(in.Names->pvData)[0] = allocBstr("n0");
    in.Item = item.Get();
    TestRecord out{};
    TestInner inOut{IID_ITestSink, 10};
    ASSERT_EQ(args->Records(&in, &out, &inOut), S_OK);
    // Each field in out is derived from in: strings doubled, numbers plus one, flag inverted,
    // Ratio doubled, each Fixed byte plus one; Colour and Value are unchanged.
    EXPECT_EQ(bstrView(out.Name), "recrec");
    EXPECT_EQ(out.Small, -1);
    EXPECT_EQ(out.Byte, 255);
    EXPECT_EQ(out.Number, 8);
    EXPECT_EQ(out.Unsigned, 0xFFFFFFFFu);
    EXPECT_EQ(out.Big, (1ll << 50) + 1);
    EXPECT_EQ(out.Colour, colourMixed);
    EXPECT_EQ(out.Flag, VARIANT_TRUE);
    EXPECT_STREQ(out.Text, "tt");
    EXPECT_EQ(out.Inner.Id, IID_ITestItem);
    EXPECT_DOUBLE_EQ(out.Inner.Ratio, 3.0);
    EXPECT_EQ(std::memcmp(out.Fixed, "\x02\x03\x04\x05", 4), 0);
    EXPECT_EQ(out.Value.vt, VT_R8);
    EXPECT_DOUBLE_EQ(out.Value.dblVal, 2.5);
    ASSERT_NE(out.Names, nullptr);
    EXPECT_EQ(out.Names->rgsabound[0].cElements, 2u);
    EXPECT_EQ(bstrView(static_cast<BSTR*>(out.Names->pvData)[0]), "n0");
    EXPECT_EQ(static_cast<BSTR*>(out.Names->pvData)[1], nullptr);
    ASSERT_NE(out.Item, nullptr);
    LONG index = 0;
    EXPECT_EQ(out.Item->get_Index(&index), S_OK);
    EXPECT_EQ(index, 3);
    // The in/out ratio goes from 10 to 11, and Id.Data1 is flipped by an XOR with all ones.
    EXPECT_DOUBLE_EQ(inOut.Ratio, 11);
    EXPECT_EQ(inOut.Id.Data1, IID_ITestSink.Data1 ^ 0xFFFFFFFFu);
    freeRecord(out);
    // Text points at a stack array and Item belongs to the ComPtr, so both are cleared before
    // freeRecord frees the rest of in.
    in.Text = nullptr;
    in.Item = nullptr;
    freeRecord(in);
}

void checkCallerAllocatedArraysHonourSizeAndLength(const ComPtr<ITestArguments2>& args, [[maybe_unused]] bool local)
{
    SHORT in[] = {1, 2, 3};
    LONG values[6] = {10, 20, 0, 0, 0, 0};
    LONG length = 2;
    BSTR names[6];
    LONG filled = -1;
    // Room for 6 values with 2 given: the object fills 5, and both length and filled report 5.
    ASSERT_EQ(args->Arrays(3, in, 6, values, &length, names, &filled), S_OK);
    EXPECT_EQ(length, 5);
    EXPECT_EQ(filled, 5);
    // 16 and 26 are the given 10 and 20 plus the sum of in (1+2+3 = 6), followed by the three in
    // values themselves.
    const LONG expected[] = {16, 26, 1, 2, 3};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(values[i], expected[i]) << i;
        EXPECT_EQ(bstrView(names[i]), "name " + std::to_string(expected[i]));
        SysFreeString(names[i]);
    }
    // Slots the object did not fill hold no garbage.
    EXPECT_EQ(names[5], nullptr);
    // Empty and absent arrays.
    length = 0;
    // A zero size with a null array is accepted and fills nothing, but a nonzero size with a null
    // array is E_POINTER.
    ASSERT_EQ(args->Arrays(0, nullptr, 0, values, &length, names, &filled), S_OK);
    EXPECT_EQ(filled, 0);
    EXPECT_EQ(args->Arrays(3, nullptr, 6, values, &length, names, &filled), E_POINTER);
    // A negative size never leaves this process.
    EXPECT_EQ(args->Arrays(-1, in, 6, values, &length, names, &filled), RPC_X_INVALID_BOUND);
}

void checkCalleeAllocatedArraysArriveInTaskMemory(const ComPtr<ITestArguments2>& args, [[maybe_unused]] bool local)
{
    SHORT size = -1;
    SHORT* ids = nullptr;
    // Elements are 100 plus their index, so a request for 4 ends with ids[3] = 103.
    ASSERT_EQ(args->TaskMemArray(4, &size, &ids), S_OK);
    ASSERT_EQ(size, 4);
    ASSERT_NE(ids, nullptr);
    EXPECT_EQ(ids[0], 100);
    EXPECT_EQ(ids[3], 103);
    CoTaskMemFree(ids);
    // A zero count still succeeds; ids is freed either way, since CoTaskMemFree accepts null.
    ASSERT_EQ(args->TaskMemArray(0, &size, &ids), S_OK);
    EXPECT_EQ(size, 0);
    CoTaskMemFree(ids);

    LONG count = 0;
    TestRecord* records = nullptr;
    const long before = liveObjects().count();
    // Record i is named "record i" and holds 10 * i in Value.lVal, so record 2 holds 20.
    ASSERT_EQ(args->RecordArray(3, &count, &records), S_OK);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(bstrView(records[2].Name), "record 2");
    EXPECT_EQ(records[2].Value.lVal, 20);
    ASSERT_NE(records[2].Item, nullptr);
    // The object's own copies were freed by the stub: only the caller's remain.
    if (local) {
        // The three new live objects are the Item of each returned record.
        EXPECT_EQ(liveObjects().count(), before + 3);
    }
    for (LONG i = 0; i < count; ++i) {
        freeRecord(records[i]);
    }
    CoTaskMemFree(records);
    if (local) {
        // freeRecord releases each Item, which brings the count back to where it started.
        EXPECT_EQ(liveObjects().count(), before);
    }
}

void checkVariantsOfEveryTypeThatCrosses(const ComPtr<ITestArguments2>& args, [[maybe_unused]] bool local)
{
    ComPtr<ITestItem> item;
    ASSERT_EQ(makeItem(1, "v", item.GetAddressOf()), S_OK);
    struct Case {
        VARTYPE vt;
        LONGLONG bits;
    };
    // Every case writes its bits through llVal, so only the type's own width is meaningful; the
    // VT_BOOL case stores VARIANT_TRUE.
    const Case cases[] = {{VT_EMPTY, 0}, {VT_NULL, 0}, {VT_I1, -3}, {VT_UI1, 200}, {VT_I2, -300}, {VT_UI2, 60000},
        {VT_BOOL, VARIANT_TRUE}, {VT_I4, -7}, {VT_UI4, 0xFFFFFFF0}, {VT_INT, 12}, {VT_UINT, 13}, {VT_ERROR, E_FAIL},
        {VT_I8, -(1ll << 60)}, {VT_UI8, 1ll << 62}};
    for (const Case& c : cases) {
        Variant in;
        in.vt = c.vt;
        in.llVal = c.bits;
        // inOut goes in as VT_I4 5 and must come back as a copy of in, while out receives the old
        // 5.
        Variant inOut(LONG{5});
        Variant out;
        ASSERT_EQ(args->Variants(in, &inOut, &out), S_OK) << c.vt;
        EXPECT_EQ(inOut.vt, c.vt);
        EXPECT_EQ(out.vt, VT_I4);
        EXPECT_EQ(out.lVal, 5);
        Variant expected;
        VariantCopy(&expected, &in);
        // Only the bytes the type occupies are compared: 1, 2, 8, none for EMPTY and NULL,
        // otherwise 4. For example, VT_I1 -3 compares one byte and ignores the upper bytes the
        // 64-bit write left behind.
        std::size_t size = c.vt == VT_I1 || c.vt == VT_UI1       ? 1
            : c.vt == VT_I2 || c.vt == VT_UI2 || c.vt == VT_BOOL ? 2
            : c.vt == VT_I8 || c.vt == VT_UI8                    ? 8
            : c.vt == VT_EMPTY || c.vt == VT_NULL                ? 0
                                                                 : 4;
        EXPECT_EQ(std::memcmp(&inOut.llVal, &expected.llVal, size), 0) << c.vt;
    }
    Variant text("hello");
    Variant object(static_cast<IUnknown*>(item.Get()));
    Variant real(DOUBLE{0.125});
    // Text, interface and double values are checked only for their type on return.
    for (Variant* in : {&text, &object, &real}) {
        Variant inOut;
        Variant out;
        ASSERT_EQ(args->Variants(*in, &inOut, &out), S_OK);
        ASSERT_EQ(inOut.vt, in->vt);
    }
    // A value that points into the caller's memory does not cross.
    LONG pointed = 1;
    VARIANT byRef;
    byRef.vt = VT_BYREF | VT_I4;
    byRef.plVal = &pointed;
    Variant inOut;
    Variant out;
    // byRef is a raw VARIANT rather than a Variant, so nothing tries to free the stack address it
    // holds.
    EXPECT_EQ(args->Variants(byRef, &inOut, &out), DISP_E_BADVARTYPE);
}

void checkSafeArraysOfBytesVariantsTextsAndInterfaces(const ComPtr<ITestArguments2>& args, [[maybe_unused]] bool local)
{
    SafeArray bytes(SafeArrayCreateVector(VT_UI1, 0, 3));
    std::memcpy(bytes.get()->pvData, "\x05\x06\x07", 3);
    // The lower bound is 2, so indices 2 to 4 hold 0 to 2.
    SafeArray values(SafeArrayCreateVector(VT_VARIANT, 2, 3));
    for (LONG i = 0; i < 3; ++i) {
        Variant v(LONG{i});
        LONG index = i + 2;
        SafeArrayPutElement(values.get(), &index, &v);
    }
    SAFEARRAY* names = nullptr;
    SAFEARRAY* objects = nullptr;
    SAFEARRAY* held = values.get();
    // newValues owns whatever array came back in held, and values gives up its pointer without
    // destroying it, so the returned array is destroyed exactly once.
    ASSERT_EQ(args->SafeArrays(bytes.get(), &held, &names, &objects), S_OK);
    SafeArray newValues(held);
    values.detach();
    SafeArray newNames(names);
    SafeArray newObjects(objects);
    LONG lower = -1;
    SafeArrayGetLBound(held, 1, &lower);
    EXPECT_EQ(lower, 2);
    EXPECT_EQ(static_cast<VARIANT*>(held->pvData)[0].lVal, 2);
    ASSERT_NE(names, nullptr);
    EXPECT_EQ(bstrView(static_cast<BSTR*>(names->pvData)[2]), "b7");
    ASSERT_NE(objects, nullptr);
    SafeArrayGetLBound(objects, 1, &lower);
    EXPECT_EQ(lower, 1);
    ComPtr<ITestItem> element;
    ASSERT_EQ(static_cast<IUnknown**>(objects->pvData)[1]->QueryInterface(IID_ITestItem,
                  element.ReleaseAndGetVoidAddressOf()),
        S_OK);
    LONG index = -1;
    EXPECT_EQ(element->get_Index(&index), S_OK);
    EXPECT_EQ(index, 1);
    // Absent arrays stay absent.
    SAFEARRAY* none = nullptr;
    // The first call's arrays are already owned by newNames and newObjects, so reusing the raw
    // pointers here loses nothing; only this call's objects array is destroyed by hand.
    ASSERT_EQ(args->SafeArrays(nullptr, &none, &names, &objects), S_OK);
    EXPECT_EQ(none, nullptr);
    SafeArrayDestroy(objects);
}

void checkGuidsAndInterfacesByIdAndInOut(const ComPtr<ITestArguments2>& args, [[maybe_unused]] bool local)
{
    GUID out{};
    GUID inOut = IID_ITestSink;
    // The ids swap: out receives the old in/out value, and in/out receives the [in] id.
    ASSERT_EQ(args->Guids(IID_ITestItem, &out, &inOut), S_OK);
    EXPECT_EQ(out, IID_ITestSink);
    EXPECT_EQ(inOut, IID_ITestItem);

    ComPtr<ITestItem> given;
    ASSERT_EQ(makeItem(9, "given", given.GetAddressOf()), S_OK);
    ComPtr<ITestItem> swap;
    ASSERT_EQ(makeItem(10, "old", swap.GetAddressOf()), S_OK);
    ComPtr<ITestItem> back;
    ComPtr<IUnknown> made;
    // The in/out pointer carries its own reference in; the object hands back given (index 9),
    // whose reference adopt takes over.
    ITestItem* swapped = swap.Detach();
    ASSERT_EQ(args->Interfaces(given.Get(), back.GetAddressOf(), IID_IUnknown, made.ReleaseAndGetVoidAddressOf(),
                  &swapped),
        S_OK);
    ComPtr<ITestItem> swappedHeld = ComPtr<ITestItem>::adopt(swapped);
    LONG index = 0;
    ASSERT_TRUE(back);
    EXPECT_EQ(back->get_Index(&index), S_OK);
    EXPECT_EQ(index, 9);
    ASSERT_TRUE(swappedHeld);
    EXPECT_EQ(swappedHeld->get_Index(&index), S_OK);
    EXPECT_EQ(index, 9);
    // made was asked for only as IID_IUnknown, yet the object behind it still answers for
    // ITestItem.
    EXPECT_TRUE(made.query<ITestItem>());
    // An id the object does not offer: the object's own failure.
    ComPtr<IUnknown> none;
    EXPECT_EQ(args->Interfaces(nullptr, back.ReleaseAndGetAddressOf(), IID_ITestSink, none.ReleaseAndGetVoidAddressOf(),
                  &swapped),
        E_NOINTERFACE);
    EXPECT_FALSE(none);
}

void checkFailedCallsLeaveOutValuesEmptyAndCarryTheErrorObject(const ComPtr<ITestArguments2>& args,
    [[maybe_unused]] bool local)
{
    const long before = liveObjects().count();
    // Out slots start non-empty, so the check shows that a failed call resets each one to null, 0,
    // null and VT_EMPTY.
    BSTR text = reinterpret_cast<BSTR>(0x1);
    LONG number = 99;
    ITestItem* item = reinterpret_cast<ITestItem*>(0x1);
    VARIANT value;
    value.vt = VT_I4;
    EXPECT_EQ(args->Fail(E_ACCESSDENIED, &text, &number, &item, &value), E_ACCESSDENIED);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(number, 0);
    EXPECT_EQ(item, nullptr);
    EXPECT_EQ(value.vt, VT_EMPTY);
    // What the object filled before failing was freed, not leaked.
    if (local) {
        EXPECT_EQ(liveObjects().count(), before);
    }
    ComPtr<IErrorInfo> info;
    // The error object set by the failing object travels with the failure and can be read here.
    ASSERT_EQ(GetErrorInfo(0, info.GetAddressOf()), S_OK);
    Bstr description;
    info->GetDescription(description.put());
    EXPECT_EQ(description.view(), "asked to fail");
    // A success code is a success: the values arrive.
    EXPECT_EQ(args->Fail(S_FALSE, &text, &number, &item, &value), S_FALSE);
    EXPECT_EQ(bstrView(text), "left behind");
    EXPECT_EQ(number, 42);
    ASSERT_NE(item, nullptr);
    SysFreeString(text);
    item->Release();
    VariantClear(&value);
}

void checkByteBuffersLocalOnlyMethodsAndDerivedInterfaces(const ComPtr<ITestArguments2>& args,
    [[maybe_unused]] bool local)
{
    const char data[] = "0123456789";
    char copy[10];
    std::memset(copy, '#', sizeof copy);
    ULONG written = 0;
    // Of the 10 bytes offered, the object copies 5, and written reports that count.
    ASSERT_EQ(args->Bytes(10, data, copy, &written), S_OK);
    EXPECT_EQ(written, 5u);
    EXPECT_EQ(std::string(copy, 5), "01234");
    // A method declared [local] works only inside its own process.
    BYTE* pointer = nullptr;
    EXPECT_EQ(args->LocalOnly(&pointer), E_NOTIMPL);
    EXPECT_EQ(pointer, nullptr);
    LONG doubled = 0;
    EXPECT_EQ(args->Doubled(21, &doubled), S_OK);
    EXPECT_EQ(doubled, 42);
    // The base interface's proxy is the same object.
    ComPtr<ITestArguments> base;
    // The base interface reached through As is the same object as the proxy, while ITestSink is
    // not offered.
    ASSERT_EQ(args.As(&base), S_OK);
    EXPECT_EQ(base->Nothing(), S_OK);
    EXPECT_TRUE(isSameObject(base.Get(), args.Get()));
    EXPECT_FALSE(args.query<ITestSink>());
}

} // namespace vemo::com::rpc::test
