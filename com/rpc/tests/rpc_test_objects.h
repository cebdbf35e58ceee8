// The objects behind the test interfaces (rpc_test.idl), shared by the
// marshalling tests, the test server program, the tests across processes,
// the fuzz target and the benchmarks. Every member may be called on any
// thread; arguments are checked as a real component would check them.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "com/class_factory.h"
#include "com/connection_point.h"
#include "com/object.h"
#include "com/rpc/tests/rpc_test.h"

namespace vemo::com::rpc::test {

// Items and sinks alive in this process (the server's view of what its
// clients hold).
class LiveObjects {
public:
    void add();
    void remove();
    long count();
    // Waits until at most `limit` are alive; false after `timeout`.
    bool waitForAtMost(long limit, std::chrono::milliseconds timeout);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    long count_ = 0;
};
LiveObjects& liveObjects();

class TestItem : public ComObjectRoot, public ITestItem {
public:
    using InterfaceMap = vemo::com::InterfaceMap<Entry<ITestItem>>;
    TestItem() { liveObjects().add(); }
    ~TestItem() { liveObjects().remove(); }
    void set(long index, std::string name)
    {
        index_ = index;
        name_ = std::move(name);
    }

    HRESULT get_Index(LONG* value) override;
    HRESULT get_Name(BSTR* value) override;
    HRESULT put_Name(BSTR value) override;

private:
    std::mutex mutex_;
    long index_ = 0;
    std::string name_;
};

// A new item with a reference for the caller.
HRESULT makeItem(long index, std::string_view name, ITestItem** out);

class TestArguments : public ComObjectRoot, public ITestArguments2 {
public:
    using InterfaceMap = vemo::com::InterfaceMap<EntryVia<ITestArguments, ITestArguments2>, Entry<ITestArguments2>>;

    HRESULT Scalars(CHAR c, BYTE b, SHORT s, USHORT us, LONG l, ULONG ul, LONGLONG h, ULONGLONG uh, FLOAT f, DOUBLE d,
        VARIANT_BOOL v, TestColour e, DOUBLE* sum, TestColour* colour) override;
    HRESULT Strings(BSTR in, BSTR* inOut, BSTR* out, CHAR* text, CHAR** textOut) override;
    HRESULT Records(TestRecord* in, TestRecord* out, TestInner* inOut) override;
    HRESULT Arrays(LONG count, SHORT* in, LONG capacity, LONG* values, LONG* length, BSTR* names,
        LONG* filled) override;
    HRESULT TaskMemArray(SHORT count, SHORT* size, SHORT** ids) override;
    HRESULT RecordArray(LONG count, LONG* size, TestRecord** records) override;
    HRESULT Variants(VARIANT in, VARIANT* inOut, VARIANT* out) override;
    HRESULT SafeArrays(SAFEARRAY* bytes, SAFEARRAY** values, SAFEARRAY** names, SAFEARRAY** objects) override;
    HRESULT Guids(REFGUID in, GUID* out, GUID* inOut) override;
    HRESULT Interfaces(ITestItem* in, ITestItem** out, REFIID riid, void** ppv, ITestItem** swap) override;
    HRESULT Fail(HRESULT result, BSTR* text, LONG* number, ITestItem** item, VARIANT* value) override;
    HRESULT Bytes(ULONG cb, const void* data, void* copy, ULONG* written) override;
    HRESULT LocalOnly(BYTE** pointer) override;
    HRESULT Nothing() override { return S_OK; }
    HRESULT Doubled(LONG value, LONG* result) override;
};

// A sink that records what it is told and may run a reaction each time.
class TestSink : public ComObjectRoot, public ITestSink {
public:
    using InterfaceMap = vemo::com::InterfaceMap<Entry<ITestSink>>;
    TestSink() { liveObjects().add(); }
    ~TestSink() { liveObjects().remove(); }

    HRESULT OnEvent(LONG number, BSTR text, LONG size, BYTE* data) override;

    std::function<HRESULT(LONG number)> reaction;
    std::atomic<long> calls{0};
    std::atomic<long> lastNumber{0};
    std::atomic<long> lastSize{0};
    std::mutex mutex;
    std::string lastText;
    std::vector<std::thread::id> threads;
};

// The server's one object.
class TestServer : public ComObjectRoot, public ITestServer {
public:
    using InterfaceMap = vemo::com::InterfaceMap<Entry<ITestServer>>;
    static constexpr Aggregation aggregation = Aggregation::NotAllowed;

    HRESULT Identity(LONGLONG* address) override;
    HRESULT ProcessId(LONG* pid) override;
    HRESULT MakeItem(LONG index, BSTR name, ITestItem** item) override;
    HRESULT GetItems(LONG count, IEnumTestItems** items) override;
    HRESULT GetArguments(ITestArguments** arguments) override;
    HRESULT Advise(ITestSink* sink, LONG* cookie) override;
    HRESULT Unadvise(LONG cookie) override;
    HRESULT Fire(LONG count, LONG* delivered, HRESULT* lastFailure) override;
    HRESULT CallBack(ITestSink* sink, LONG number) override;
    HRESULT Counter(LONG* value) override;
    HRESULT LiveObjects(LONG* count) override;
    HRESULT WaitForLiveObjects(LONG count, LONG timeoutMs, LONG* left) override;
    HRESULT Block(LONG timeoutMs) override;
    HRESULT Unblock() override;
    HRESULT WaitForBlocked(LONG count, LONG timeoutMs) override;
    HRESULT Null() override { return S_OK; }
    HRESULT FillStorage(IUnknown* storage, LONG count) override;
    HRESULT ReopenStorage(IUnknown* storage, LONG count) override;
    HRESULT Exit() override;
    HRESULT Caller(LONG* user, LONG* group, LONG* process, LONG* remote) override;

    // What Exit does (the server program ends its process).
    static inline std::function<void()> onExit;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<LONG, ComPtr<ITestSink>>> sinks_;
    LONG nextCookie_ = 0;
    std::atomic<long> counter_{0};
    int blocked_ = 0;
    std::uint64_t unblocks_ = 0;
};

} // namespace vemo::com::rpc::test
