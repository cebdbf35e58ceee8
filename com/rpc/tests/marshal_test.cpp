// The generated proxies and stubs, through the whole marshalling path in
// one process (a loopback proxy runs the stub of a local object): every
// kind of argument, failed calls, and buffers a hostile peer could send.
#include <gtest/gtest.h>

#include <cstring>

#include "com/error_info.h"
#include "com/rpc/proxy.h"
#include "com/rpc/tests/argument_checks.h"
#include "com/rpc/tests/rpc_test_marshal.h"
#include "com/rpc/tests/rpc_test_objects.h"

// The marshaller table for the test interfaces. The suite registers it once, and the
// hostile-buffer tests later look it up again by interface id.
extern const vemo::com::rpc::InterfaceMarshaller vemoMarshallers_rpc_test[];

namespace vemo::com::rpc {
namespace {

using test::TestArguments;

// Each test gets a fresh local object in object_ and a loopback proxy to it in args_. Every call
// through args_ therefore passes through proxy marshalling and stub unmarshalling without leaving
// this process.
class MarshalTest : public ::testing::Test {
protected:
    // Registration runs before any SetUp, because makeLoopbackProxy and findMarshaller need the
    // table to be known already.
    static void SetUpTestSuite() { registerMarshallers(vemoMarshallers_rpc_test); }

    void SetUp() override
    {
        ASSERT_EQ(createInstance<TestArguments>(nullptr, IID_ITestArguments2, object_.ReleaseAndGetVoidAddressOf()),
            S_OK);
        // The proxy wraps object_ itself. args_ is reached through As, so calls go through the
        // proxy the way a client's would.
        auto proxy = makeLoopbackProxy(object_.Get(), IID_ITestArguments2);
        ASSERT_TRUE(proxy);
        ASSERT_EQ(proxy.As(&args_), S_OK);
    }

    ComPtr<ITestArguments2> object_;
    ComPtr<ITestArguments2> args_;
};

TEST_F(MarshalTest, ScalarsAndEnumsTravelExactly)
{
    // The shared checks get true here and false from the cross-process test, so the same
    // assertions cover both paths.
    test::checkScalarsAndEnumsTravelExactly(args_, true);
}

TEST_F(MarshalTest, StringsKeepNullEmptyAndEmbeddedZeros)
{
    test::checkStringsKeepNullEmptyAndEmbeddedZeros(args_, true);
}

TEST_F(MarshalTest, RecordsWithEveryFieldKind)
{
    test::checkRecordsWithEveryFieldKind(args_, true);
}

TEST_F(MarshalTest, CallerAllocatedArraysHonourSizeAndLength)
{
    test::checkCallerAllocatedArraysHonourSizeAndLength(args_, true);
}

TEST_F(MarshalTest, CalleeAllocatedArraysArriveInTaskMemory)
{
    test::checkCalleeAllocatedArraysArriveInTaskMemory(args_, true);
}

TEST_F(MarshalTest, VariantsOfEveryTypeThatCrosses)
{
    test::checkVariantsOfEveryTypeThatCrosses(args_, true);
}

TEST_F(MarshalTest, SafeArraysOfBytesVariantsTextsAndInterfaces)
{
    test::checkSafeArraysOfBytesVariantsTextsAndInterfaces(args_, true);
}

TEST_F(MarshalTest, GuidsAndInterfacesByIdAndInOut)
{
    test::checkGuidsAndInterfacesByIdAndInOut(args_, true);
}

TEST_F(MarshalTest, FailedCallsLeaveOutValuesEmptyAndCarryTheErrorObject)
{
    test::checkFailedCallsLeaveOutValuesEmptyAndCarryTheErrorObject(args_, true);
}

TEST_F(MarshalTest, ByteBuffersLocalOnlyMethodsAndDerivedInterfaces)
{
    test::checkByteBuffersLocalOnlyMethodsAndDerivedInterfaces(args_, true);
}

TEST(MarshalEnumeratorTest, ArraysOfInterfacePointersThroughNext)
{
    // This test is outside the fixture, so it registers the table itself.
    registerMarshallers(vemoMarshallers_rpc_test);
    ComPtr<ITestServer> server;
    ASSERT_EQ(createInstance<test::TestServer>(nullptr, IID_ITestServer, server.ReleaseAndGetVoidAddressOf()), S_OK);
    ComPtr<IEnumTestItems> local;
    // The server hands back an enumerator of five items. Next(4) returns four with S_OK, the
    // following Next(4) finds only one left, and a later Skip(10) runs past the end.
    ASSERT_EQ(server->GetItems(5, local.GetAddressOf()), S_OK);
    ComPtr<IEnumTestItems> items;
    ASSERT_EQ(makeLoopbackProxy(local.Get(), IID_IEnumTestItems).As(&items), S_OK);
    ITestItem* got[4] = {};
    ULONG fetched = 0;
    ASSERT_EQ(items->Next(4, got, &fetched), S_OK);
    EXPECT_EQ(fetched, 4u);
    LONG index = -1;
    got[3]->get_Index(&index);
    EXPECT_EQ(index, 3);
    // Each fetched pointer is released and cleared. The second Next then starts from nulls, and
    // got[1] staying null shows that nothing was written past the count fetched.
    for (auto*& item : got) {
        item->Release();
        item = nullptr;
    }
    EXPECT_EQ(items->Next(4, got, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 1u);
    EXPECT_NE(got[0], nullptr);
    EXPECT_EQ(got[1], nullptr);
    got[0]->Release();
    // One element may be asked for without a count.
    ASSERT_EQ(items->Reset(), S_OK);
    ITestItem* one = nullptr;
    // A fetched pointer may be null only when a single element is asked for. Asking for two
    // without one is refused with E_POINTER.
    ASSERT_EQ(items->Next(1, &one, nullptr), S_OK);
    ASSERT_NE(one, nullptr);
    one->Release();
    EXPECT_EQ(items->Next(2, got, nullptr), E_POINTER);
    ComPtr<IEnumTestItems> clone;
    ASSERT_EQ(items->Clone(clone.GetAddressOf()), S_OK);
    // After Reset, Next(1) has taken one item, leaving four. The clone shares that position, so
    // skipping ten runs out and gives S_FALSE.
    EXPECT_EQ(clone->Skip(10), S_FALSE);
}

// ---------------------------------------------------- hostile argument buffers

class HostileStubTest : public MarshalTest {
protected:
    // Bypasses the proxy: the hand-written bytes in `in` and the passed interfaces go straight to
    // runStub against object_. Whenever the stub fails, its out buffer must stay empty, so no
    // half-built reply goes back.
    HRESULT call(std::uint16_t method, Writer& in, std::vector<ComPtr<IUnknown>> interfaces = {})
    {
        const InterfaceMarshaller* marshaller = findMarshaller(IID_ITestArguments2);
        EXPECT_NE(marshaller, nullptr);
        Reader reader(in.bytes(), interfaces);
        StubResult result;
        runStub(*marshaller, object_.Get(), method, reader, result);
        if (FAILED(result.result)) {
            EXPECT_TRUE(result.out.bytes().empty());
        }
        return result.result;
    }
    // Method numbers in the stub's table that the cases target. The cases using 99 and 15 test
    // numbers the stub must refuse.
    static constexpr std::uint16_t kStrings = 4;
    static constexpr std::uint16_t kArrays = 6;
    static constexpr std::uint16_t kVariants = 9;
    static constexpr std::uint16_t kInterfaces = 12;
    static constexpr std::uint16_t kBytes = 14;
};

TEST_F(HostileStubTest, MalformedArgumentsNeverReachTheObject)
{
    struct Case {
        const char* what;
        std::uint16_t method;
        std::function<void(Writer&)> write;
        HRESULT expected;
    };
    // Arrays: Count, flag In, [count, elements], Capacity, flag Values,
    // [count, elements], flag Length, [value], flag Names, flag Filled.
    const auto arrays = [](LONG count, ULONG sent, std::size_t given, LONG capacity, LONG length, ULONG valuesSent) {
        // Builds an argument buffer for the arrays method. count is the size parameter, sent is
        // the element count written into the buffer, and given is how many elements follow. For
        // example, arrays(5, 2, 2, 4, 0, 0) declares size 5 but carries only two elements.
        return [=](Writer& w) {
            w.put<LONG>(count);
            w.flag(true);
            w.count(sent);
            for (std::size_t i = 0; i < given; ++i) {
                w.put<SHORT>(1);
            }
            w.put<LONG>(capacity);
            w.flag(true);
            w.count(valuesSent);
            for (ULONG i = 0; i < valuesSent; ++i) {
                w.put<LONG>(1);
            }
            w.flag(true);
            w.put<LONG>(length);
            w.flag(true);
            w.flag(true);
        };
    };
    // Each expected code is what the stub returns for that buffer. Since none of these is S_OK,
    // the object's method is not meant to run for any case.
    const Case cases[] = {
        {"a count larger than the buffer", kArrays, arrays(3, 0x40000000, 3, 4, 0, 0), RPC_X_BAD_STUB_DATA},
        {"fewer elements than the size parameter says", kArrays, arrays(5, 2, 2, 4, 0, 0), RPC_X_BAD_STUB_DATA},
        {"a negative capacity", kArrays, arrays(1, 1, 1, -1, 0, 0), RPC_X_INVALID_BOUND},
        {"a capacity past the array limit", kArrays, arrays(1, 1, 1, 0x7FFFFFFF, 0, 0), RPC_X_INVALID_BOUND},
        {"[in, out] elements beyond the length", kArrays, arrays(1, 1, 1, 4, 1, 3), RPC_X_BAD_STUB_DATA},
        {"a length beyond the capacity", kArrays, arrays(1, 1, 1, 2, 3, 3), RPC_X_BAD_STUB_DATA},
        {"trailing bytes", kVariants,
            [](Writer& w) {
                // Two empty variants already complete the arguments, so the extra zero byte is
                // left over and must be rejected, not ignored.
                w.put<VARTYPE>(VT_EMPTY);
                w.flag(true);
                w.put<VARTYPE>(VT_EMPTY);
                w.flag(true);
                w.put<BYTE>(0);
            },
            RPC_X_BAD_STUB_DATA},
        {"an unknown VARIANT type", kVariants,
            [](Writer& w) {
                // A by-reference type code, followed by a value that could look like a pointer.
                w.put<VARTYPE>(VT_BYREF | VT_I4);
                w.put<LONGLONG>(0x1234);
                w.flag(true);
                w.put<VARTYPE>(VT_EMPTY);
                w.flag(true);
            },
            RPC_X_BAD_STUB_DATA},
        {"a flag that is neither 0 nor 1", kStrings,
            [](Writer& w) {
                w.count(0xFFFFFFFF);
                // The flag byte after the count is 7, neither of the two values a flag may take.
                w.put<BYTE>(7);
            },
            RPC_X_BAD_STUB_DATA},
        {"a text longer than the buffer", kStrings, [](Writer& w) { w.count(1000); }, RPC_X_BAD_STUB_DATA},
        {"an interface index nobody sent", kInterfaces,
            [](Writer& w) {
                // call() receives no interfaces here, so index 0xFFFFFFFF refers to nothing in the
                // reader's interface list.
                w.count(3);
                w.flag(true);
                w.guid(IID_IUnknown);
                w.flag(true);
                w.flag(true);
                w.count(0xFFFFFFFF);
            },
            RPC_X_BAD_STUB_DATA},
        {"bytes the size parameter does not cover", kBytes,
            [](Writer& w) {
                // The byte array's own count of 4 has to agree with the size parameter of 100
                // written before it. Here the two differ.
                w.put<ULONG>(100);
                w.flag(true);
                w.count(4);
                w.put<LONG>(0);
                w.flag(true);
                w.flag(true);
            },
            RPC_X_BAD_STUB_DATA},
        {"a method the interface does not have", 99, [](Writer&) {}, RPC_E_INVALIDMETHOD},
        {"a method declared [local]", 15, [](Writer&) {}, RPC_E_INVALIDMETHOD},
    };
    // Each case writes into a fresh Writer so that no bytes carry over between cases. c.what names
    // the case that failed.
    for (const Case& c : cases) {
        Writer in;
        c.write(in);
        EXPECT_EQ(call(c.method, in), c.expected) << c.what;
    }
}

} // namespace
} // namespace vemo::com::rpc
