/*
 * Tests the HRESULT bit layout, the messages _com_error gives for codes, and the per-thread error
 * object that reportError fills and GetErrorInfo takes. The checked-call test follows the whole
 * path. A method fills the thread's error object, and check throws a _com_error that carries it
 * when the interface supports error info. hresultFromCurrentException then turns the exception
 * back into the code.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "com/com_error.h"
#include "com/tests/test_interfaces.h"

namespace vemo::com {
namespace {

TEST(HresultTest, SuccessAndFailureFollowTheSignBit)
{
    // A set top bit means failure: 0x80042005 splits into severity 1, facility FACILITY_ITF (4)
    // and code 0x2005, while 0x00042037 has the same facility but a clear top bit and so succeeds.
    constexpr HRESULT kPositiveItfCode = VEMO_HRESULT(0x00042037u);
    constexpr HRESULT kTimeout = VEMO_HRESULT(0x80042005u);
    static_assert(SUCCEEDED(kPositiveItfCode) && !FAILED(kPositiveItfCode));
    static_assert(FAILED(kTimeout) && HRESULT_FACILITY(kTimeout) == FACILITY_ITF && HRESULT_CODE(kTimeout) == 0x2005);
    static_assert(MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x2005) == kTimeout);
    // A nonzero Win32 code gains the failure bit and the Win32 facility; zero stays zero, so
    // ERROR_SUCCESS maps to S_OK.
    static_assert(HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER) == E_INVALIDARG);
    static_assert(HRESULT_FROM_WIN32(ERROR_SUCCESS) == S_OK);
}

TEST(ComErrorTest, MessagesForTheCodesTheSystemMeets)
{
    const struct {
        HRESULT hr;
        const char* text;
    } cases[] = {
        {E_FAIL, "Unspecified error"},
        {E_NOINTERFACE, "No such interface supported"},
        {E_POINTER, "Invalid pointer"},
        {E_NOTIMPL, "Not implemented"},
        {E_INVALIDARG, "The parameter is incorrect."},
        {E_OUTOFMEMORY, "Not enough storage is available to complete this operation."},
        {E_ACCESSDENIED, "Access is denied."},
        {REGDB_E_CLASSNOTREG, "Class not registered"},
        {CLASS_E_NOAGGREGATION, "Class does not support aggregation (or class object is remote)"},
        {RPC_E_DISCONNECTED, "The object invoked has disconnected from its clients."},
        {STG_E_FILENOTFOUND, "%1 could not be found."},
        {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "The system cannot find the file specified."},
        {S_OK, "The operation completed successfully."},
        // Interface codes without a text of their own.
        {VEMO_HRESULT(0x80042005u), "IDispatch error #7685"},
        {CONNECT_E_NOCONNECTION, "Unknown error 0x80040200"},
        {VEMO_HRESULT(0x00042037u), "Unknown error 0x42037"},
        {VEMO_HRESULT(0x8123ABCDu), "Unknown error 0x8123ABCD"},
    };
    // An interface-facility failure code reads as an IDispatch error numbered by its code minus
    // 0x200: 0x2005 - 0x200 = 0x1E05 = 7685. 0x80040200 gives number zero and falls back to the
    // upper-case hex form, as do success codes and other facilities.
    for (const auto& test : cases) {
        EXPECT_STREQ(_com_error(test.hr).ErrorMessage(), test.text) << std::hex << test.hr;
    }
    // WCode is that same code minus 0x200, or zero outside the interface range, as for E_FAIL;
    // WCodeToHRESULT adds 0x200 back and sets the facility and failure bit.
    EXPECT_EQ(_com_error(VEMO_HRESULT(0x80042005u)).WCode(), 0x1E05);
    EXPECT_EQ(_com_error(E_FAIL).WCode(), 0);
    EXPECT_EQ(_com_error::WCodeToHRESULT(0x1E05), VEMO_HRESULT(0x80042005u));
}

TEST(ErrorInfoTest, TheThreadSlotIsTakenOnceAndIsPerThread)
{
    // reportError returns the code it was given, so a method can return its result directly.
    EXPECT_EQ(reportError("Tessovar.OrvelPhone.1", "Phone is locked", IID_IWidget, E_FAIL), E_FAIL);

    std::thread other([] {
        IErrorInfo* info = nullptr;
        // The error object lives in the reporting thread's slot, so another thread finds none.
        EXPECT_EQ(GetErrorInfo(0, &info), S_FALSE);
        EXPECT_EQ(info, nullptr);
    });
    other.join();

    IErrorInfo* info = nullptr;
    ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
    _com_error error(E_FAIL, info);
    EXPECT_EQ(error.Source(), "Tessovar.OrvelPhone.1");
    EXPECT_EQ(error.Description(), "Phone is locked");
    EXPECT_EQ(error.Guid(), IID_IWidget);
    // The first GetErrorInfo emptied the slot, so a second call finds nothing; a nonzero reserved
    // argument is refused.
    EXPECT_EQ(GetErrorInfo(0, &info), S_FALSE);
    EXPECT_EQ(GetErrorInfo(1, &info), E_INVALIDARG);
    EXPECT_EQ(_com_error(E_FAIL).Source(), "");
}

// An object whose IWidget fills the error object when it fails.
class FailingWidget : public ComObjectRoot, public IWidget, public ISupportErrorInfo {
public:
    using InterfaceMap = vemo::com::InterfaceMap<Entry<IWidget>, Entry<ISupportErrorInfo>>;

    HRESULT Spin(LONG) override { return reportError("FailingWidget", "jammed", IID_IWidget, E_ACCESSDENIED); }
    HRESULT Turns(LONG*) override { return E_NOTIMPL; }
    // Only IWidget claims error objects, so the check on the IGadget call below attaches none.
    HRESULT InterfaceSupportsErrorInfo(REFIID iid) override { return iid == IID_IWidget ? S_OK : S_FALSE; }
};

TEST(ErrorInfoTest, CheckedCallsCarryTheErrorObjectAcrossTheBoundary)
{
    ComPtr<IWidget> widget;
    ASSERT_EQ(createInstance<FailingWidget>(nullptr, IID_IWidget, widget.ReleaseAndGetVoidAddressOf()), S_OK);

    // What a component does: a checked call throws, the boundary turns
    // the exception back into the HRESULT and keeps the error object.
    const auto boundary = [&]() -> HRESULT {
        try {
            check(widget->Spin(1), widget.Get(), IID_IWidget);
            return S_OK;
        } catch (...) {
            // Turns the caught _com_error back into its code; the error object stays available to
            // the GetErrorInfo call that follows.
            return hresultFromCurrentException();
        }
    };
    EXPECT_EQ(boundary(), E_ACCESSDENIED);
    IErrorInfo* info = nullptr;
    ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
    EXPECT_EQ(_com_error(E_ACCESSDENIED, info).Description(), "jammed");

    // An interface that does not fill it leaves the exception without one.
    try {
        check(widget->Turns(nullptr), widget.Get(), IID_IGadget);
        FAIL() << "no exception";
    } catch (const _com_error& error) {
        EXPECT_EQ(error.Error(), E_NOTIMPL);
        EXPECT_EQ(error.ErrorInfo(), nullptr);
        EXPECT_STREQ(error.what(), "Not implemented");
    }
}

TEST(ErrorInfoTest, OtherExceptionsBecomeFailureCodes)
{
    const auto codeOf = [](auto thrower) {
        try {
            thrower();
        } catch (...) {
            return hresultFromCurrentException();
        }
        // Reached only when the thrower did not throw; both returns give the lambda its HRESULT
        // return type.
        return S_OK;
    };
    // bad_alloc maps to E_OUTOFMEMORY, other standard exceptions to E_FAIL, and a thrown
    // _com_error keeps its own code.
    EXPECT_EQ(codeOf([] { throw std::bad_alloc(); }), E_OUTOFMEMORY);
    EXPECT_EQ(codeOf([] { throw std::runtime_error("x"); }), E_FAIL);
    EXPECT_EQ(codeOf([] { _com_issue_error(CONNECT_E_CANNOTCONNECT); }), CONNECT_E_CANNOTCONNECT);
}

} // namespace
} // namespace vemo::com
