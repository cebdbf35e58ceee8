// The download agent with a fake server: the contract, dispatch, abort,
// the request slots and masks, a failing thread start, throwing
// operations, Stop during an operation and event delivery while a sink
// unadvises itself.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "agents/download/agent/COrvelDownloadAgent.h"
#include "agents/download/backup/CZrnPhoneStorage.h"
#include "agents/download/operations/CNvBackupList.h"
#include "agents/download/operations/nv_backup_tables.h"
#include "com/storage/structured_storage.h"
#include "interfaces/tests/orvel_stubs.h"
#include "com/bstr.h"
#include "com/class_factory.h"
#include "com/tests/temporary_folder.h"
#include "platform/time_scale.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace vemo::download {
namespace {

// The agent with an operation the test controls: it records what it ran,
// waits for the agent's abort when told to block, and throws when told to.
class TestAgent : public COrvelDownloadAgent {
public:
    // Guards ran, running and throwNext, and is the lock that waitRunning waits on. It is taken
    // only for short updates, so an operation never blocks while holding it.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<SHORT, RequestParameters>> ran;
    // Atomic because tests set it from their own thread without the mutex while the operation
    // thread reads it. It is sampled once per operation at its start, so clearing it later does
    // not release an operation already blocked; only the agent's abort does.
    std::atomic<bool> block{false};
    // Consumed by std::exchange, so one setting makes exactly one operation throw.
    bool throwNext = false;
    // Counts operations that have begun and is never lowered, so waitRunning(2) means two
    // operations in total have started, not two at once.
    int running = 0;
    std::function<void()> onRun; // runs first inside the next operation

    // Returns once at least count operations have recorded themselves. For example, after a
    // request with block set, waitRunning(1) returns while that operation still loops in its abort
    // poll, so the test can act on a running operation.
    void waitRunning(int count)
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return running >= count; });
    }

protected:
    // Records the call, runs the one-shot hook, optionally holds until aborted or throws, and then
    // hands over to the real operation. Tests therefore see both what was dispatched and the
    // agent's real reporting for that index.
    void RunOperation(SHORT index, const RequestParameters& parameters, const RequestSlot& slot) override
    {
        // Copies of the flags taken under the lock, so the decisions below are made without
        // holding the mutex.
        bool blockNow = false;
        bool throwNow = false;
        {
            std::lock_guard lock(mutex);
            ran.emplace_back(index, parameters);
            ++running;
            blockNow = block;
            throwNow = std::exchange(throwNext, false);
        }
        // Taken with std::exchange outside the mutex, so the hook fires at most once and runs with
        // no lock of this class held. It may start another agent or write to the log from inside
        // the operation.
        if (auto run = std::exchange(onRun, nullptr)) {
            struct stat info { };
            run();
            // The private folder is the operation's alone.
            const auto temp = OperationTempFolder();
            // 0700 means only the owner may read, write or enter the folder. The check runs after
            // the hook, so the folder exists by the time the hook has asked for it.
            EXPECT_EQ(::stat(temp.c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 0777, 0700u);
        }
        // Wakes waitRunning; running was already raised under the mutex above.
        changed.notify_all();
        if (blockNow) {
            // Nothing in this class signals changed when the agent aborts, so the wait must time
            // out every 5 ms to recheck IsAborted; a plain wait could sleep forever.
            while (!IsAborted()) {
                std::unique_lock lock(mutex);
                changed.wait_for(lock, std::chrono::milliseconds(5)); // polls as the operations do
            }
        }
        // The throw comes after the hook and the block but before the base operation, so the agent
        // sees an exception escape from RunOperation itself.
        if (throwNow) {
            throw std::runtime_error("operation failed");
        }
        // The real dispatch runs with the test's parameters; with no phone or files it reports the
        // failures that the index tests expect.
        COrvelDownloadAgent::RunOperation(index, parameters, slot);
    }
};

// Stands in for the server. Each ThreadStart either fails, is held back, or starts a real thread
// that calls the component's ThreadProcedure with the given index.
class FakeServer : public com::ComObjectRoot, public stubs::QuietOrvelServer {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelServer>, com::Entry<IOrvelServerInternal>>;
    // Not owned. The fixture sets it to its component before put_Server, and threads use it only
    // while the fixture holds the component.
    IOrvelComponent* component = nullptr;
    // A failing value is returned without starting any thread. The index is still recorded in
    // started.
    HRESULT threadStartResult = S_OK;
    // Each started thread must be joined before this object goes away; join and TearDown do this.
    std::vector<std::thread> threads;
    // Every ThreadStart call in order, including failed and held ones; one request gives one
    // entry.
    std::vector<SHORT> started;

    // Waits for every thread started so far and forgets them, so a test can call it again after
    // further requests.
    void join()
    {
        for (auto& thread : threads) {
            thread.join();
        }
        threads.clear();
    }

    // The first argument is ignored; only the index is passed on to ThreadProcedure.
    HRESULT ThreadStart(SHORT, SHORT index) override
    {
        started.push_back(index);
        if (FAILED(threadStartResult)) {
            return threadStartResult;
        }
        if (holdThreads) {
            held.push_back(index); // as the server holds a thread back while the port's last operation ends
            return S_OK;
        }
        // The thread captures this, so the server object must outlive it; the fixture joins in
        // TearDown.
        threads.emplace_back([this, index] { component->ThreadProcedure(index); });
        return S_OK;
    }
    bool holdThreads = false;
    std::vector<SHORT> held;
    // std::exchange empties held first, so each held index starts exactly once. Indices held after
    // this call wait for the next startHeld.
    void startHeld()
    {
        for (const SHORT index : std::exchange(held, {})) {
            threads.emplace_back([this, index] { component->ThreadProcedure(index); });
        }
    }
    com::ComPtr<IOrvelResources> resources;
    // E_FAIL when a test has set no resources, which leaves the agent with no phone to find.
    HRESULT GetIOrvelResources(IOrvelResources** out) override { return resources ? resources.CopyTo(out) : E_FAIL; }
};

// Records the status events of all three interfaces as (interface, status, detail).
struct Seen {
    // 1 for the first events interface (DownloadEvent and non-progress NvBackupEvent), 2 for
    // BootDownloadStatus, 3 for MIDownloadStatus. The detail is the error argument for 1 and the
    // detail argument for 2 and 3.
    int events;
    ULONG status;
    ULONG detail;
    bool operator==(const Seen&) const = default;
};

// One object serves all three event interfaces, so a single advised sink records every event in
// one ordered list.
class RecordingSink : public com::ComObjectRoot,
                      public IOrvelDownloadEvents,
                      public IOrvelDownloadEvents2,
                      public IOrvelDownloadEvents3 {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelDownloadEvents>, com::Entry<IOrvelDownloadEvents2>,
        com::Entry<IOrvelDownloadEvents3>>;
    // Guards seen and progress, which operation threads fill while the test reads them through the
    // fixture's seen().
    std::mutex mutex;
    std::vector<Seen> seen;
    // Called before the event is recorded and outside the mutex, so it may unadvise or abort from
    // inside the event. The event that triggered it is still recorded.
    std::function<void()> onBootStatus;

    void add(int events, ULONG status, ULONG detail)
    {
        std::lock_guard lock(mutex);
        seen.push_back({events, status, detail});
    }
    HRESULT DownloadEvent(ULONG status, USHORT error, USHORT, USHORT, ULONG, BSTR) override
    {
        add(1, status, error);
        return S_OK;
    }
    std::vector<std::pair<ULONG, USHORT>> progress; // NV progress events: status, percent
    HRESULT NvBackupEvent(ULONG status, USHORT error, USHORT percent, USHORT, BSTR) override
    {
        // These two statuses carry a percentage. Later tests show 153 with NV writes and 167 with
        // NV reads. They go to progress only, so the seen lists in other tests never contain them.
        if (status == 153 || status == 167) {
            std::lock_guard lock(mutex);
            progress.emplace_back(status, percent);
            return S_OK;
        }
        add(1, status, error);
        return S_OK;
    }
    // The remaining events are accepted and ignored.
    HRESULT DoAutoRestore() override { return S_OK; }
    HRESULT ReportLoaderStatus(BSTR, LONG, LONG) override { return S_OK; }
    HRESULT BootDownloadStart(BSTR, ULONG) override { return S_OK; }
    HRESULT BootDownloadStatus(ULONG status, ULONG detail) override
    {
        if (onBootStatus) {
            onBootStatus();
        }
        add(2, status, detail);
        return S_OK;
    }
    HRESULT BootReportLoaderStatus(BSTR, LONG, LONG) override { return S_OK; }
    HRESULT BootDownloadProgress(ULONG) override { return S_OK; }
    HRESULT BootDownloadComplete() override { return S_OK; }
    HRESULT MIReportLoaderStatus(BSTR, LONG, LONG) override { return S_OK; }
    HRESULT MIReportFlashStatus(BSTR) override { return S_OK; }
    HRESULT MIStartDownload(ULONG, ULONG) override { return S_OK; }
    HRESULT MIDownloadProgress(ULONG) override { return S_OK; }
    HRESULT MIDownloadComplete() override { return S_OK; }
    HRESULT MIDownloadStatus(ULONG status, ULONG detail) override
    {
        add(3, status, detail);
        return S_OK;
    }
};

// The phone-info module of the fake phone.
class FakePhoneInfo : public com::ComObjectRoot,
                      public stubs::StubOrvelPhoneModule,
                      public stubs::StubOrvelModPhoneInfo {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelPhoneModule>, com::Entry<IOrvelModPhoneInfo>>;
    HRESULT get_Esn(ULONG* value) override
    {
        *value = 0x1234ABCD;
        return S_OK;
    }
    HRESULT get_MobileModelAsString(BSTR* value) override
    {
        *value = com::allocBstr("Model 7");
        return S_OK;
    }
    HRESULT get_VersionDirectory(BSTR* value) override
    {
        *value = com::allocBstr("V1.2");
        return S_OK;
    }
};

// The phone's service-programming module: an NV read is answered on the
// phone's connection, tagged with the requester's instance id as the port
// tags it.
class FakeServiceProgramming : public com::ComObjectRoot,
                               public stubs::StubOrvelPhoneModule,
                               public IOrvelModServiceProgramming {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelPhoneModule>, com::Entry<IOrvelModServiceProgramming>>;
    // Set by a test to the sink the agent connected to the phone. It keeps that sink alive, so a
    // test resets it before Stop.
    com::ComPtr<IUnknown> connection; // the agent's sink on the phone
    std::vector<BYTE> answer;
    LONG eventType = 0;
    int reads = 0;
    // Only item 0 is answered, and only once a connection is set. The reply is delivered at once,
    // inside this call, as a raw phone event with the configured answer and event type. The
    // requester and code are echoed back so the agent can tell the reply is its own. reads counts
    // every call, refused or not.
    HRESULT RequestNVItem(IUnknown*, USHORT item, BYTE, SHORT requester, ULONG code) override
    {
        ++reads;
        com::ComPtr<IOrvelConnectionEvents> events;
        if (item != 0 || !connection || FAILED(connection.As(&events))) {
            return E_FAIL;
        }
        events->Event(static_cast<LONG>(answer.size()), answer.data(), eventPhoneRaw, eventType, requester, code);
        return S_OK;
    }
    HRESULT SendSPC(IUnknown*, BSTR, LONG) override { return E_NOTIMPL; }
    HRESULT SendNVItem(IUnknown*, USHORT, BYTE*, SHORT, ULONG) override { return E_NOTIMPL; }
    HRESULT RequestPRL(SHORT, IUnknown*) override { return E_NOTIMPL; }
    HRESULT SendPRL(SHORT, IUnknown*) override { return E_NOTIMPL; }
    HRESULT RequestDialingPlan(IUnknown*) override { return E_NOTIMPL; }
    HRESULT SendDialingPlan(IUnknown*) override { return E_NOTIMPL; }
    HRESULT GetNVItem(USHORT, BYTE, BYTE*, SHORT*) override { return E_NOTIMPL; }
    HRESULT SendNVPacket(BYTE*, SHORT, ULONG) override { return E_NOTIMPL; }
};

// The phone of the agent's port and its connection.
class FakePhone : public com::ComObjectRoot, public stubs::StubOrvelPhone, public stubs::StubOrvelConnection {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelPhone>, com::Entry<IOrvelConnection>>;
    // The diagnostic default makes Start write the log header; a test switches it to download mode
    // to get an empty log.
    enPhoneMode mode = modeDiagnostic;
    com::ComPtr<IUnknown> client;
    int modeChanges = 0;
    int unlocks = 0;
    com::ComPtr<IOrvelPhoneModule> serviceProgramming;
    HRESULT UnlockPhone() override
    {
        ++unlocks;
        // A failing result that still counts, so a test can check the agent called it once and
        // carried on.
        return E_FAIL; // ignored by the agent
    }
    // Keeps the agent's sink and always hands out cookie 42. Disconnect accepts only that cookie
    // with that same sink, so client turns null only on a matching disconnect.
    HRESULT Connect(IUnknown* sink, LONG* cookie) override
    {
        client = sink;
        *cookie = 42;
        return S_OK;
    }
    HRESULT Disconnect(IUnknown* sink, LONG cookie) override
    {
        if (cookie != 42 || sink != client.Get()) {
            return E_INVALIDARG;
        }
        client.Reset();
        return S_OK;
    }
    // The service-programming module is given only when a test supplies one. Phone info and EFS
    // each get a fresh FakePhoneInfo; any other module is refused.
    HRESULT GetPhoneModule(enPhoneModule module, LONG, IOrvelPhoneModule** out) override
    {
        if (module == pmServiceProgramming && serviceProgramming) {
            return serviceProgramming.CopyTo(out);
        }
        if (module != pmPhoneInfo && module != pmEfs) {
            return E_INVALIDARG;
        }
        return com::createInstance<FakePhoneInfo>(nullptr, IID_IOrvelPhoneModule, reinterpret_cast<void**>(out));
    }
    HRESULT get_PhoneMode(enPhoneMode* value) override
    {
        *value = mode;
        return S_OK;
    }
    HRESULT SetPhoneMode(enPhoneMode, LONG, LONG) override
    {
        // Arguments are ignored; only the count matters to the tests.
        ++modeChanges;
        return S_OK;
    }
};

// The server's resources table and port configuration in one.
class FakeResources : public com::ComObjectRoot, public stubs::StubOrvelResources, public stubs::StubOrvelPortConfig {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelResources>, com::Entry<IOrvelPortConfig>>;
    com::ComPtr<IOrvelPhone> phone;
    // Holds slashes, so the log file name Dload__dev_ttyUSB0.dbg shows each '/' replaced with '_'.
    std::string portName = "/dev/ttyUSB0";
    HRESULT GetPhoneByPortId(SHORT id, IOrvelPhone** out) override
    {
        // Only port 3 has a phone; a test puts port 4 to make Start fail.
        return id == 3 && phone ? phone.CopyTo(out) : E_FAIL;
    }
    // The same object serves as the port configuration. The AddRef gives the caller the reference
    // that a COM out parameter carries.
    HRESULT GetIOrvelPortConfig(IOrvelPortConfig** out) override
    {
        *out = this;
        static_cast<IOrvelPortConfig*>(this)->AddRef();
        return S_OK;
    }
    HRESULT GetPortName(SHORT id, BSTR* out) override
    {
        if (id != 3) {
            return E_FAIL;
        }
        *out = com::allocBstr(portName);
        return S_OK;
    }
};

// Creates a T, takes it as interface I, and optionally exposes the concrete object. The raw
// pointer stays usable only while the returned pointer, or another reference, keeps the object
// alive.
template <class T, class I> com::ComPtr<I> make(T** raw = nullptr)
{
    com::ComPtr<I> object;
    EXPECT_EQ(com::createInstance<T>(nullptr, com::uuidOf<I>(), object.ReleaseAndGetVoidAddressOf()), S_OK);
    if (raw != nullptr) {
        *raw = static_cast<T*>(object.Get());
    }
    return object;
}

class DownloadAgentTest : public ::testing::Test {
protected:
    // The order matters: the server's component pointer is set before put_Server so that any
    // thread it starts has a target. The sink is advised on all three points, so every event
    // interface reaches the recorder.
    void SetUp() override
    {
        component = make<TestAgent, IOrvelComponent>(&agent);
        server = make<FakeServer, IOrvelServer>(&fakeServer);
        fakeServer->component = component.Get();
        server->AddRef(); // the put consumes the reference the server added
        ASSERT_EQ(component->put_Server(server.Get()), S_OK);
        ASSERT_EQ(component.As(&requests), S_OK);
        sink = make<RecordingSink, IOrvelDownloadEvents>(&recorder);
        advise(IID_IOrvelDownloadEvents, sink.Get());
        advise(IID_IOrvelDownloadEvents2, sink.Get());
        advise(IID_IOrvelDownloadEvents3, sink.Get());
    }
    // Stop comes first: an operation held by block polls only for the abort. Joining before Stop
    // would leave the test waiting on a thread that never ends.
    void TearDown() override
    {
        component->Stop();
        fakeServer->join();
    }
    // Returns the connection cookie; the fixture drops it, and a test that needs it relies on the
    // order of advising.
    DWORD advise(const IID& iid, IUnknown* what)
    {
        com::ComPtr<IConnectionPointContainer> container;
        EXPECT_EQ(component.As(&container), S_OK);
        com::ComPtr<IConnectionPoint> point;
        EXPECT_EQ(container->FindConnectionPoint(iid, point.ReleaseAndGetAddressOf()), S_OK);
        DWORD cookie = 0;
        EXPECT_EQ(point->Advise(what, &cookie), S_OK);
        return cookie;
    }
    // A copy taken under the sink's lock, so comparing it does not race with events still
    // arriving.
    std::vector<Seen> seen()
    {
        std::lock_guard lock(recorder->mutex);
        return recorder->seen;
    }

    // Raw views of objects whose references are held by the pointers below.
    TestAgent* agent = nullptr;
    FakeServer* fakeServer = nullptr;
    RecordingSink* recorder = nullptr;
    com::ComPtr<IOrvelComponent> component;
    com::ComPtr<IOrvelServer> server;
    com::ComPtr<IOrvelDownloadAgent3> requests;
    com::ComPtr<IOrvelDownloadEvents> sink;
};

TEST_F(DownloadAgentTest, AnswersTheContract)
{
    GUID classId{};
    EXPECT_EQ(component->get_ClassId(&classId), S_OK);
    EXPECT_EQ(com::formatGuid(classId), "{73E704FF-EED3-11D3-A096-00805F9B0C38}");
    BSTR name = nullptr;
    EXPECT_EQ(component->get_Name(&name), S_OK);
    EXPECT_EQ(com::Bstr::adopt(name), "Download Agent");
    enComponentCat category{};
    EXPECT_EQ(component->get_ComponentCat(&category), S_OK);
    EXPECT_EQ(category, accAgent);
    SHORT v[4] = {};
    EXPECT_EQ(component->GetVersion(&v[0], &v[1], &v[2], &v[3]), S_OK);
    EXPECT_EQ((std::vector<SHORT>{v[0], v[1], v[2], v[3]}), (std::vector<SHORT>{2, 7, 0, 231}));
    enThreadModel model{};
    EXPECT_EQ(component->get_ThreadModel(&model), S_OK);
    EXPECT_EQ(model, threadModelSingle);
    com::ComPtr<IOrvelAgent> common;
    ASSERT_EQ(component.As(&common), S_OK);
    EXPECT_EQ(common->ShutdownClient(1), E_NOTIMPL);
    EXPECT_EQ(common->ShowClientAsTopmostWindow(1), E_NOTIMPL);
    com::ComPtr<IOrvelDownloadAgent> first;
    com::ComPtr<IOrvelDownloadAgent2> second;
    EXPECT_EQ(component.As(&first), S_OK);
    EXPECT_EQ(component.As(&second), S_OK);
    com::ComPtr<IDispatch> dispatch;
    EXPECT_EQ(component.As(&dispatch), E_NOINTERFACE);
}

TEST_F(DownloadAgentTest, EachIndexReportsItsFailureAndEnds)
{
    const struct {
        SHORT index;
        std::vector<Seen> expected;
    } cases[] = {
        {1, {{1, 103, 102}}}, // no file name: no image to open, and the client hears it
        {2, {{1, 149, 184}}}, // no phone: its mode cannot be read
        {3, {{1, 156, 184}}},
        {4, {{2, 103, 102}}}, // no boot file given
        {5, {{3, 103, 178}}},
        {6, {{3, 103, 178}}},
        {0, {}},
        {7, {}},
    };
    for (const auto& c : cases) {
        recorder->seen.clear();
        EXPECT_EQ(component->ThreadProcedure(c.index), S_OK);
        EXPECT_EQ(seen(), c.expected) << "index " << c.index;
        EXPECT_TRUE(agent->IsAborted()) << "index " << c.index;
    }
    EXPECT_EQ(requests->Abort(), S_OK); // idle: returns at once
}

// All three requests start from a mask of all ones. MIStartDownload stores ~0x1C00 (0xFFFFE3FF),
// clearing the bits 0x400, 0x800 and 0x1000. The OTP request clears only 0x800 and 0x1000 and
// keeps its OTP loader name. MIStartDownload2 clears only 0x400 and keeps the apps loader header.
TEST_F(DownloadAgentTest, MultiImageRequestsClearTheirMaskBits)
{
    const com::Bstr n("x");
    BSTR b = n.get();
    ASSERT_EQ(requests->MIStartDownload(b, b, b, b, b, b, b, b, b, b, 0, 0, b, 0, nullptr, 0, 0, 0, 0, -1), S_OK);
    // The operation thread ends before the stored parameters are read and before the next request
    // replaces them.
    fakeServer->join();
    EXPECT_EQ(agent->storedParameters().downloadBitmask, ~0x1C00);
    EXPECT_TRUE(agent->storedParameters().multiImage[miOtpBootLoader].empty());
    ASSERT_EQ(requests->OTPStartDownload(b, b, b, b, b, b, b, b, b, b, b, 0, 0, b, 0, nullptr, 0, 0, 0, 0, -1), S_OK);
    fakeServer->join();
    EXPECT_EQ(agent->storedParameters().downloadBitmask, ~0x1800);
    EXPECT_EQ(agent->storedParameters().multiImage[miOtpBootLoader], "x");
    EXPECT_TRUE(agent->storedParameters().multiImage[miAppsBootLoader].empty());
    ASSERT_EQ(requests->MIStartDownload2(b, b, b, b, b, b, b, b, b, b, b, b, 0, 0, b, 0, nullptr, 0, 0, 0, 0, -1),
        S_OK);
    fakeServer->join();
    EXPECT_EQ(agent->storedParameters().downloadBitmask, ~0x0400);
    EXPECT_TRUE(agent->storedParameters().multiImage[miOtpBootLoader].empty());
    EXPECT_EQ(agent->storedParameters().multiImage[miAppsBootLoaderHeader], "x");
}

TEST_F(DownloadAgentTest, APendingSlotRefusesAndAnotherRequestAbortsTheRunningOne)
{
    agent->block = true;
    const com::Bstr boot("boot.hex"), spc("000000");
    ASSERT_EQ(requests->DownloadBootLoaderOnly(boot.get(), spc.get(), 5, 0), S_OK);
    agent->waitRunning(1);
    // The request passed 5 and the slot holds 1.
    EXPECT_EQ(agent->bootLoaderSlot().useCustomArmprg, 1);
    // The boot loader slot is still pending, so the same request is refused and no second thread
    // starts.
    EXPECT_EQ(requests->DownloadBootLoaderOnly(boot.get(), spc.get(), 0, 0), E_FAIL);
    EXPECT_EQ(fakeServer->started.size(), 1u);
    // A CEFS request goes to its own slot; the new thread aborts the boot
    // loader, which ends first; then the CEFS runs with its parameters.
    agent->block = false;
    const com::Bstr cefs("c.bin"), part("p.bin");
    ASSERT_EQ(requests->DownloadCEFS_Image2(cefs.get(), part.get(), 3), S_OK);
    fakeServer->join();
    // The boot loader's failure comes before the CEFS one, showing the aborted operation ended
    // before the CEFS operation ran.
    EXPECT_EQ(seen(), (std::vector<Seen>{{2, 103, 102}, {3, 103, 178}}));
    EXPECT_FALSE(agent->bootLoaderSlot().pending);
    EXPECT_FALSE(agent->cefsSlot().pending);
    EXPECT_EQ(agent->cefsSlot().dloadArmprg, 3);
    EXPECT_EQ(agent->cefsSlot().first, "c.bin");
}

TEST_F(DownloadAgentTest, TheLastStoredParametersWinWhileAnOperationRuns)
{
    agent->block = true;
    const com::Bstr first("first.bin"), second("second.bin"), spc("123456");
    ASSERT_EQ(requests->StartLocalDownload(first.get(), spc.get(), 1, nullptr, 0, 0, 0, 0, 0), S_OK);
    // Clearing block lets the first operation's next run continue normally. The first one itself
    // leaves its poll only when the second request aborts it.
    agent->waitRunning(1);
    agent->block = false;
    ASSERT_EQ(requests->StartLocalDownload(second.get(), spc.get(), 0, nullptr, 0, 0, 0, 0, 0), S_OK);
    fakeServer->join();
    ASSERT_EQ(agent->ran.size(), 2u);
    EXPECT_EQ(agent->ran[0].second.fileName, "first.bin"); // its own copy, untouched by the second request
    EXPECT_EQ(agent->ran[1].second.fileName, "second.bin");
    // The first request passed 1 and the second 0; each run sees the value of its own request.
    EXPECT_FALSE(agent->ran[1].second.clearErrorLog);
}

TEST_F(DownloadAgentTest, AFailedThreadStartIsReturnedAndFreesTheSlot)
{
    fakeServer->threadStartResult = E_OUTOFMEMORY;
    const com::Bstr a("a"), b("b");
    // The server's failure comes back unchanged from the request, and the slot is not left
    // pending, so the same request succeeds once starts work again.
    EXPECT_EQ(requests->DownloadCEFS_Image(a.get(), b.get()), E_OUTOFMEMORY);
    EXPECT_FALSE(agent->cefsSlot().pending);
    EXPECT_EQ(requests->StartBackupFromPhone(nullptr, a.get()), E_OUTOFMEMORY);
    fakeServer->threadStartResult = S_OK;
    EXPECT_EQ(requests->DownloadCEFS_Image(a.get(), b.get()), S_OK);
}

TEST_F(DownloadAgentTest, AbortWaitsForTheRunningOperationToEnd)
{
    agent->block = true;
    const com::Bstr spc("1");
    ASSERT_EQ(requests->StartRestoreToPhone(nullptr, spc.get(), 0, 0, 1), S_OK);
    agent->waitRunning(1);
    EXPECT_FALSE(agent->IsAborted());
    EXPECT_EQ(requests->Abort(), S_OK);
    EXPECT_EQ(seen(), (std::vector<Seen>{{1, 149, 184}})); // it has reported its end
    EXPECT_EQ(agent->storedParameters().allowEsnMismatch, 0); // cleared after every operation
    fakeServer->join();
    agent->block = false;
    // A sink that aborts from inside an event of the operation is not
    // left waiting for the operation it is part of.
    recorder->onBootStatus = [&] { requests->Abort(); };
    const com::Bstr boot("boot.hex");
    ASSERT_EQ(requests->DownloadBootLoaderOnly(boot.get(), spc.get(), 0, 0), S_OK);
    fakeServer->join();
    // Both the blocked restore and the boot loader ran, and the abort from the event left the
    // agent marked aborted.
    EXPECT_EQ(agent->ran.size(), 2u);
    EXPECT_TRUE(agent->IsAborted());
}

// An Abort that comes before the threads of the requests have begun (the
// server holds a thread back while the aborted operation of a client that
// has gone ends on the port) is remembered: those threads run nothing and
// hold neither the slot nor the client's storage; a request made after the
// Abort runs.
TEST_F(DownloadAgentTest, AnAbortBeforeARequestsThreadBeginsIsRemembered)
{
    // A real storage is passed so the test can check that the remembered abort also releases it.
    com::ComPtr<IStorage> backup;
    ASSERT_EQ(CreateStorageInMemory(STGM_TRANSACTED | STGM_SHARE_EXCLUSIVE | STGM_READWRITE, backup.GetAddressOf()),
        S_OK);
    fakeServer->holdThreads = true;
    const com::Bstr spc("000000"), boot("boot.hex");
    ASSERT_EQ(requests->StartBackupFromPhone(backup.Get(), spc.get()), S_OK);
    ASSERT_EQ(requests->DownloadBootLoaderOnly(boot.get(), spc.get(), 0, 0), S_OK);
    EXPECT_EQ(requests->Abort(), S_OK);
    // The held threads begin only after the Abort, so they find it remembered and run nothing.
    fakeServer->startHeld();
    fakeServer->join();
    EXPECT_TRUE(agent->ran.empty());
    EXPECT_TRUE(seen().empty());
    EXPECT_FALSE(agent->bootLoaderSlot().pending);
    EXPECT_EQ(agent->storedParameters().storage.Get(), nullptr);

    // A request made after the Abort runs.
    ASSERT_EQ(requests->StartBackupFromPhone(nullptr, spc.get()), S_OK);
    // This request's thread was held too, since holdThreads is still set.
    fakeServer->startHeld();
    fakeServer->join();
    EXPECT_EQ(agent->ran.size(), 1u);
}

TEST_F(DownloadAgentTest, StopAbortsARunningOperationFirst)
{
    agent->block = true;
    const com::Bstr spc("1");
    ASSERT_EQ(requests->StartBackupFromPhone(nullptr, spc.get()), S_OK);
    agent->waitRunning(1);
    EXPECT_EQ(component->Stop(), S_OK);
    EXPECT_TRUE(agent->IsAborted());
    // Stop has let go of the port, so the request fails at once.
    EXPECT_EQ(requests->SetOfflineReadESN(), E_FAIL); // no phone after Stop
    fakeServer->join();
}

TEST_F(DownloadAgentTest, ASinkMayUnadviseItselfDuringAnEvent)
{
    RecordingSink* second = nullptr;
    auto other = make<RecordingSink, IOrvelDownloadEvents2>(&second);
    com::ComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(component.As(&container), S_OK);
    com::ComPtr<IConnectionPoint> point;
    ASSERT_EQ(container->FindConnectionPoint(IID_IOrvelDownloadEvents2, point.ReleaseAndGetAddressOf()), S_OK);
    // The first sink unadvises itself inside its call; the other still hears it.
    DWORD cookie = 1; // the fixture's sink was advised first
    recorder->onBootStatus = [&] { point->Unadvise(cookie); };
    advise(IID_IOrvelDownloadEvents2, other.Get());
    // Both sinks hear this event. The first unadvises itself inside it and still records it,
    // because onBootStatus runs before add. The next event reaches only the second sink.
    agent->FireBootDownloadStatus(103, 178);
    agent->FireBootDownloadStatus(103, 179);
    EXPECT_EQ(seen(), (std::vector<Seen>{{2, 103, 178}}));
    std::lock_guard lock(second->mutex);
    EXPECT_EQ(second->seen, (std::vector<Seen>{{2, 103, 178}, {2, 103, 179}}));
}

// A configuration storage holding a backup of the phone with ESN 0x1234,
// with or without a calibration item.
com::ComPtr<IStorage> backupOf(bool calibrated, bool withMask = true)
{
    // The backup is written into a "default" substorage of an in-memory root. The substorage is
    // what is returned, as the check reads it.
    com::ComPtr<IStorage> root;
    EXPECT_EQ(CreateStorageInMemory(STGM_TRANSACTED | STGM_SHARE_EXCLUSIVE | STGM_READWRITE, root.GetAddressOf()),
        S_OK);
    com::ComPtr<IStorage> configuration;
    EXPECT_EQ(root->CreateStorage("default", STGM_TRANSACTED | STGM_SHARE_EXCLUSIVE | STGM_READWRITE | STGM_CREATE, 0,
                  0, configuration.GetAddressOf()),
        S_OK);
    CZrnPhoneStorage zrn;
    EXPECT_TRUE(zrn.Attach(configuration.Get(), false));
    backup::ZrnMobileProperties properties;
    properties.esn = 0x1234;
    properties.mobileModel = 7;
    EXPECT_TRUE(zrn.WriteMobileProperties(properties));
    // A backup without the feature mask makes a mismatching ESN come out unknown rather than
    // plain.
    if (withMask) {
        const BYTE mask[CNvBackupList::kFeatureMaskSize] = {};
        EXPECT_TRUE(zrn.WriteFeatureMask(mask, sizeof mask));
    }
    BYTE data[128] = {};
    WORD status = 0;
    EXPECT_TRUE(zrn.WriteItem(1, data, &status, 0)); // an ordinary item
    if (calibrated) {
        // The first item of the calibration table is what makes a backup count as calibrated.
        EXPECT_TRUE(zrn.WriteItem(nvbackup::kTables[nvbackup::kCalibrationTable][0], data, &status, 0));
    }
    EXPECT_TRUE(zrn.CommitAll());
    return configuration;
}

std::string contentOf(const std::filesystem::path& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST_F(DownloadAgentTest, StartBindsThePhoneAndWritesTheLogHeader)
{
    com::test::TemporaryFolder logs("vemo-agent-log");
    // The agent takes its log folder from this variable, so the test's log lands in a temporary
    // folder.
    setenv("VEMO_LOG_DIR", logs.path().c_str(), 1);
    FakeResources* resources = nullptr;
    fakeServer->resources = make<FakeResources, IOrvelResources>(&resources);
    FakePhone* phone = nullptr;
    resources->phone = make<FakePhone, IOrvelPhone>(&phone);
    ASSERT_EQ(component->put_PortId(3), S_OK);

    ASSERT_EQ(component->Start(), S_OK);
    // Start connected the agent's sink to the phone.
    EXPECT_NE(phone->client.Get(), nullptr);
    const auto log = logs.path() / "Dload__dev_ttyUSB0.dbg";
    EXPECT_EQ(contentOf(log), "Vemo Software Download 2.7.0.231 1234ABCD Model 7 V1.2\n");
    struct stat info { };
    ASSERT_EQ(::stat(log.c_str(), &info), 0);
    // Owner read and write only.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Busy: the offline ESN read would steal the operation's NV reply.
    agent->block = true;
    const com::Bstr spc("1");
    ASSERT_EQ(requests->StartBackupFromPhone(nullptr, spc.get()), S_OK);
    agent->waitRunning(1);
    EXPECT_EQ(requests->SetOfflineReadESN(), E_FAIL);
    EXPECT_EQ(phone->modeChanges, 0);
    // Stop ends the operation, then lets go of the phone.
    EXPECT_EQ(component->Stop(), S_OK);
    EXPECT_TRUE(agent->IsAborted());
    EXPECT_EQ(phone->client.Get(), nullptr);
    fakeServer->join();

    // Outside a diagnostic mode the log is made anew without a header,
    // and the ESN read is refused without touching the phone.
    phone->mode = modeDownload;
    ASSERT_EQ(component->Start(), S_OK);
    // The second Start truncated the log, and with the phone in download mode it wrote no header.
    EXPECT_EQ(contentOf(log), "");
    EXPECT_EQ(requests->SetOfflineReadESN(), E_FAIL);
    EXPECT_EQ(phone->modeChanges, 0);
    unsetenv("VEMO_LOG_DIR");
}

// A station keeps an agent of the port started (a client holding it) while
// flash after flash runs through agents of their own: each flash's Start
// begins the log afresh, so the log holds one flash, not all of them; a
// Start of another agent while the flash's operation writes keeps the
// flash's lines and adds its header after them.
TEST_F(DownloadAgentTest, EachStartBeginsTheLogAfreshUnlessAnotherAgentsOperationWrites)
{
    com::test::TemporaryFolder logs("vemo-agent-log");
    com::test::TemporaryFolder state("vemo-agent-state");
    setenv("VEMO_LOG_DIR", logs.path().c_str(), 1);
    // Operations make their private folders below this folder.
    setenv("VEMO_STATE_DIR", state.path().c_str(), 1);
    FakeResources* resources = nullptr;
    fakeServer->resources = make<FakeResources, IOrvelResources>(&resources);
    resources->phone = make<FakePhone, IOrvelPhone>();
    const auto log = logs.path() / "Dload__dev_ttyUSB0.dbg";
    const std::string header = "Vemo Software Download 2.7.0.231 1234ABCD Model 7 V1.2\n";

    // Each flash's agent comes from a request of its own, with its own server.
    struct PortAgent {
        TestAgent* agent = nullptr;
        com::ComPtr<IOrvelComponent> component;
        com::ComPtr<IOrvelServer> server;
    };
    // Each agent has its own server sharing the one set of resources, so every agent finds the
    // same phone and the same port log.
    const auto startAgent = [&] {
        PortAgent made;
        made.component = make<TestAgent, IOrvelComponent>(&made.agent);
        FakeServer* fake = nullptr;
        made.server = make<FakeServer, IOrvelServer>(&fake);
        fake->component = made.component.Get();
        fake->resources = fakeServer->resources;
        made.server->AddRef(); // the put consumes the reference the server added
        EXPECT_EQ(made.component->put_Server(made.server.Get()), S_OK);
        EXPECT_EQ(made.component->put_PortId(3), S_OK);
        EXPECT_EQ(made.component->Start(), S_OK);
        return made;
    };

    // The holder: the fixture's agent, started and idle throughout.
    ASSERT_EQ(component->put_PortId(3), S_OK);
    ASSERT_EQ(component->Start(), S_OK);
    for (int flash = 1; flash <= 3; ++flash) {
        const PortAgent flashing = startAgent();
        // Even on the second and third flash the log holds one header, so the earlier flash's
        // lines were dropped by this Start.
        EXPECT_EQ(contentOf(log), header) << "flash " << flash;
        PortAgent other;
        // Runs inside the operation, while the log is being written. The expected text below shows
        // the other agent's Start appending its header between the two lines instead of
        // truncating.
        flashing.agent->onRun = [&] {
            flashing.agent->debugLog().Write("flash %d begins\n", flash);
            other = startAgent();
            flashing.agent->debugLog().Write("flash %d ends\n", flash);
        };
        EXPECT_EQ(flashing.component->ThreadProcedure(0), S_OK); // index 0: the test's lines only
        const std::string number = std::to_string(flash);
        EXPECT_EQ(contentOf(log), header + "flash " + number + " begins\n" + header + "flash " + number + " ends\n");
        ASSERT_TRUE(other.component);
        EXPECT_EQ(other.component->Stop(), S_OK);
        EXPECT_EQ(flashing.component->Stop(), S_OK);
    }
    unsetenv("VEMO_LOG_DIR");
    unsetenv("VEMO_STATE_DIR");
}

TEST_F(DownloadAgentTest, AThrowingOperationStillEndsAndUnlocksThePhone)
{
    com::test::TemporaryFolder state("vemo-agent-state");
    setenv("VEMO_STATE_DIR", state.path().c_str(), 1);
    FakeResources* resources = nullptr;
    fakeServer->resources = make<FakeResources, IOrvelResources>(&resources);
    FakePhone* phone = nullptr;
    resources->phone = make<FakePhone, IOrvelPhone>(&phone);
    ASSERT_EQ(component->put_PortId(3), S_OK);
    ASSERT_EQ(component->Start(), S_OK);

    // The operation locks the phone, makes its private folder and throws.
    std::filesystem::path temp;
    agent->throwNext = true;
    agent->onRun = [&] {
        agent->SetPhoneLocked(true);
        temp = agent->OperationTempFolder();
    };
    // ThreadProcedure still reports success, so the exception does not escape to the server's
    // thread.
    EXPECT_EQ(component->ThreadProcedure(opBootLoaderOnly), S_OK);
    EXPECT_EQ(phone->unlocks, 1);
    EXPECT_TRUE(agent->IsAborted());
    ASSERT_FALSE(temp.empty());
    // The private folder sits two levels below the state folder.
    EXPECT_EQ(temp.parent_path().parent_path(), state.path());
    EXPECT_FALSE(std::filesystem::exists(temp)); // removed at the end
    EXPECT_EQ(requests->Abort(), S_OK); // would hang if the end were skipped
    const com::Bstr a("a"), b("b");
    EXPECT_EQ(requests->DownloadBootLoaderOnly(a.get(), b.get(), 0, 0), S_OK); // the slot is free again
    fakeServer->join();
    EXPECT_EQ(phone->unlocks, 1); // only an operation that locked it unlocks it
    unsetenv("VEMO_STATE_DIR");
}

TEST_F(DownloadAgentTest, OfflineEsnReadJudgesTheNvReply)
{
    FakeResources* resources = nullptr;
    fakeServer->resources = make<FakeResources, IOrvelResources>(&resources);
    FakePhone* phone = nullptr;
    resources->phone = make<FakePhone, IOrvelPhone>(&phone);
    FakeServiceProgramming* programming = nullptr;
    phone->serviceProgramming = make<FakeServiceProgramming, IOrvelPhoneModule>(&programming);
    ASSERT_EQ(component->put_PortId(3), S_OK);
    ASSERT_EQ(component->Start(), S_OK);
    // Set only after Start, since Start is what connects the agent's sink to the phone.
    programming->connection = phone->client;

    // A 133-byte reply with the command in byte 0 and the status in bytes 131 and 132, low byte
    // first. Shorter replies carry no status at all.
    const auto nvReply = [](BYTE command, unsigned status, std::size_t size = 133) {
        std::vector<BYTE> reply(size, 0);
        reply[0] = command;
        if (size >= 133) {
            reply[131] = static_cast<BYTE>(status);
            reply[132] = static_cast<BYTE>(status >> 8);
        }
        return reply;
    };
    const struct {
        const char* name;
        std::vector<BYTE> answer;
        LONG eventType;
        HRESULT expected;
    } cases[] = {
        {"status 0", nvReply(38, 0), 0, S_OK},
        {"status 5 (inactive item)", nvReply(38, 5), 0, S_OK},
        {"status 6", nvReply(38, 6), 0, S_OK},
        {"status 8", nvReply(38, 8), 0, S_OK},
        {"status 7", nvReply(38, 7), 0, E_FAIL},
        {"status 0x100", nvReply(38, 0x100), 0, E_FAIL},
        {"not an NV read reply", nvReply(39, 0), 0, E_FAIL},
        {"a cut reply", nvReply(38, 0, 20), 0, E_FAIL},
        {"the port's time-out", nvReply(38, 0), 7, E_FAIL},
    };
    for (const auto& c : cases) {
        programming->answer = c.answer;
        programming->eventType = c.eventType;
        const int modeChanges = phone->modeChanges;
        EXPECT_EQ(requests->SetOfflineReadESN(), c.expected) << c.name;
        // Every attempt changes the phone's mode once, whatever the reply says.
        EXPECT_EQ(phone->modeChanges, modeChanges + 1) << c.name;
    }
    // One NV read for each of the nine cases.
    EXPECT_EQ(programming->reads, 9);
    programming->connection.Reset(); // it held the agent's sink
    EXPECT_EQ(component->Stop(), S_OK);
}

// A protocol that records the replies routed to it.
class RecordingProtocol : public CDownloadProtocol {
public:
    // Must point at a live vector before any reply is routed here.
    std::vector<std::pair<enEventCat, SHORT>>* routed = nullptr;
    bool Attach(IOrvelPhone*, IUnknown*) override { return true; }
    bool Ping() override { return true; }
    bool Handshake(DWORD, BYTE, BYTE) override { return true; }
    bool GetFamilyModel(WORD&) override { return false; }
    bool GetInfoVersionLimit(WORD&) override { return false; }
    bool GetInfoVersion(WORD&) override { return false; }
    bool GetDownloadCounter(DWORD&) override { return false; }
    bool DownloadImage(DWORD, DWORD, CPhoneImage&) override { return false; }
    bool WriteImage(CPhoneImage&) override { return false; }
    bool Go(DWORD) override { return true; }
    CProgressCounter progress() const override { return progress_; }
    bool Reset() override { return true; }
    void PhoneResponse(LONG, const BYTE*, enEventCat cat, LONG, SHORT requester, ULONG) override
    {
        routed->emplace_back(cat, requester);
    }
    bool Open(BYTE) override { return true; }
    bool Close() override { return true; }
    int SetSecurityMode(BYTE) override { return 0; }
    int SendPartitionTable(bool, CPhoneImage&) override { return 0; }
    bool OpenMultiImage(BYTE, CPhoneImage*, int& status) override
    {
        status = 0;
        return true;
    }
    bool EraseFlash() override { return true; }
    bool GetHashCode(BYTE, BYTE&, WORD&, std::array<BYTE, 20>&, DWORD&) override { return false; }
};

// Puts the item in bytes 1 and 2, low byte first, and the marker 0x5A in byte 3, so a test can
// tell whether the agent copied a reply into its buffer.
std::vector<BYTE> nvReply(BYTE command, WORD item, unsigned status)
{
    std::vector<BYTE> reply(133, 0);
    reply[0] = command;
    reply[1] = static_cast<BYTE>(item);
    reply[2] = static_cast<BYTE>(item >> 8);
    reply[3] = 0x5A;
    reply[131] = static_cast<BYTE>(status);
    reply[132] = static_cast<BYTE>(status >> 8);
    return reply;
}

TEST_F(DownloadAgentTest, RepliesGoToTheActiveProtocolOrToTheNvWaits)
{
    platform::setTimeScale(0.0001); // the 300 s NV wait becomes 30 ms
    // Replies tagged with requester 9 are this agent's; 4 stands for another agent.
    ASSERT_EQ(component->put_InstanceId(9), S_OK);
    com::ComPtr<IOrvelConnectionEvents> events;
    ASSERT_EQ(component.As(&events), S_OK);
    const auto send = [&](std::vector<BYTE> data, enEventCat cat, SHORT requester, LONG type = 0) {
        return events->Event(static_cast<LONG>(data.size()), data.data(), cat, type, requester, 0);
    };

    // Without a protocol: another agent's reply is dropped, streaming and
    // download replies are dropped, this agent's NV replies reach the waits.
    send(nvReply(0x27, 10, 0), eventPhoneRaw, 4);
    send(nvReply(0x27, 10, 0), eventStreamDownload, -1);
    send(nvReply(0x27, 10, 0), eventDownload, 9);
    WORD status = 0;
    // None of the three replies reached the wait: one is another agent's, one is streaming, and
    // one is a download event.
    EXPECT_FALSE(agent->WaitNvWriteReply(status)) << "nothing arrived: the scaled wait ran out";
    EXPECT_EQ(status, COrvelDownloadAgent::kWaitFailed);

    const struct {
        const char* name;
        std::vector<BYTE> reply;
        LONG eventType;
        bool write;
        bool expected;
        WORD status;
        bool copied;
    } cases[] = {
        {"write status 7 (read-only item)", nvReply(0x27, 10, 7), 0, true, true, 7, false},
        {"write status 5", nvReply(0x27, 10, 5), 0, true, false, 5, false},
        {"read status 0 copies the reply", nvReply(0x26, 10, 0), 0, false, true, 0, true},
        {"read status 5 copies nothing", nvReply(0x26, 10, 5), 0, false, true, 5, false},
        {"read status 7", nvReply(0x26, 10, 7), 0, false, false, 7, false},
        {"a reply of another command", nvReply(0x27, 10, 0), 0, false, false, 0xFFFD, false},
        {"a cut reply", std::vector<BYTE>{0x26, 10, 0}, 0, false, false, 0xFFFD, false},
        {"the port gave up", nvReply(0x26, 10, 0), 7, false, false, 0xFFFE, false},
    };
    for (const auto& c : cases) {
        // Clears any earlier reply, so each case's wait sees only its own.
        agent->ClearReplyEvents();
        send(c.reply, eventPhoneRaw, 9, c.eventType);
        std::array<BYTE, 133> copy{};
        WORD got = 0;
        const bool ok = c.write ? agent->WaitNvWriteReply(got) : agent->WaitNvReadReply(copy.data(), got);
        EXPECT_EQ(ok, c.expected) << c.name;
        EXPECT_EQ(got, c.status) << c.name;
        EXPECT_EQ(copy[0] == 0x26 && copy[3] == 0x5A, c.copied) << c.name;
    }

    // A packet larger than the reply buffer is cut, never copied past it.
    std::vector<BYTE> huge(4096, 0xEE);
    // The event is still accepted; the test checks only that it returns and the process survives.
    EXPECT_EQ(send(huge, eventPhoneRaw, 9), S_OK);

    // With a protocol: this agent's replies and every streaming reply go to it.
    std::vector<std::pair<enEventCat, SHORT>> routed;
    auto protocol = std::make_unique<RecordingProtocol>();
    protocol->routed = &routed;
    agent->SetActiveProtocol(std::move(protocol));
    send(nvReply(0x27, 10, 0), eventPhoneRaw, 4);
    send(nvReply(0x27, 10, 0), eventStreamDownload, -1);
    send(nvReply(0x27, 10, 0), eventDownload, 9);
    // The other agent's raw reply is not routed, while the streaming reply and this agent's
    // download reply are.
    EXPECT_EQ(routed, (std::vector<std::pair<enEventCat, SHORT>>{{eventStreamDownload, -1}, {eventDownload, 9}}));
    agent->ClearActiveProtocol();
    // After ClearActiveProtocol streaming replies are dropped again; routed does not grow.
    send(nvReply(0x27, 10, 0), eventStreamDownload, -1);
    EXPECT_EQ(routed.size(), 2u);
}

TEST_F(DownloadAgentTest, NvTransfersReportTheirProgressAsRepliesArrive)
{
    ASSERT_EQ(component->put_InstanceId(9), S_OK);
    com::ComPtr<IOrvelConnectionEvents> events;
    ASSERT_EQ(component.As(&events), S_OK);
    // With 4 items, each reply adds 25 %. The 3 reads give 33, 66 and 100, truncated, each as a
    // progress event of its kind.
    agent->ResetNvProgress(4);
    for (WORD item = 1; item <= 4; ++item) {
        agent->AddNvProgress(CProgressCounter::kindNvWrite, item);
        auto reply = nvReply(0x27, item, 0);
        events->Event(static_cast<LONG>(reply.size()), reply.data(), eventPhoneRaw, 0, 9, 0);
    }
    agent->ResetNvProgress(3);
    for (WORD item = 1; item <= 3; ++item) {
        agent->AddNvProgress(CProgressCounter::kindNvRead, item);
        auto reply = nvReply(0x26, item, 0);
        events->Event(static_cast<LONG>(reply.size()), reply.data(), eventPhoneRaw, 0, 9, 0);
    }
    std::vector<std::pair<ULONG, USHORT>> progress;
    for (const auto& p : recorder->progress) {
        progress.push_back(p);
    }
    EXPECT_EQ(progress,
        (std::vector<std::pair<ULONG, USHORT>>{{153, 25}, {153, 50}, {153, 75}, {153, 100}, {167, 33}, {167, 66},
            {167, 100}}));
}

TEST_F(DownloadAgentTest, TheDirectRoadTakesNvWakeUpsAndLeavesCallsOutToEvent)
{
    platform::setTimeScale(0.0001); // the 300 s NV wait becomes 30 ms
    ASSERT_EQ(component->put_InstanceId(9), S_OK);
    com::ComPtr<component::IOrvelDirectEvents> direct;
    ASSERT_EQ(component.As(&direct), S_OK);
    const auto offer = [&](std::vector<BYTE> data, enEventCat cat, SHORT requester, LONG type = 0) {
        return direct->TryEvent(static_cast<LONG>(data.size()), data.data(), cat, type, requester, 0);
    };
    WORD status = 0;
    std::array<BYTE, 133> copy{};

    // Taken: this agent's reply (the wait gets it), the port's give-up, and
    // what the agent drops anyway.
    agent->ResetNvProgress(300);
    agent->AddNvProgress(CProgressCounter::kindNvRead, 10); // 0 % still: no progress event
    agent->ClearReplyEvents();
    EXPECT_EQ(offer(nvReply(0x26, 10, 0), eventPhoneRaw, 9), S_OK);
    EXPECT_TRUE(agent->WaitNvReadReply(copy.data(), status));
    EXPECT_EQ(copy[3], 0x5A);
    EXPECT_EQ(offer(nvReply(0x26, 10, 0), eventPhoneRaw, 9, 7), S_OK);
    EXPECT_FALSE(agent->WaitNvReadReply(copy.data(), status));
    EXPECT_EQ(status, COrvelDownloadAgent::kWaitTimedOutByPort);
    EXPECT_EQ(offer(nvReply(0x26, 10, 0), eventPhoneRaw, 4), S_OK);
    EXPECT_EQ(offer(nvReply(0x26, 10, 0), eventStreamDownload, -1), S_OK);
    EXPECT_FALSE(agent->WaitNvReadReply(copy.data(), status)) << "another agent's or a streaming reply woke the wait";

    // Declined with nothing done: a reply that moves the percentage (its
    // progress event calls the client) and whatever a protocol handles.
    agent->ResetNvProgress(2);
    agent->AddNvProgress(CProgressCounter::kindNvRead, 11);
    EXPECT_EQ(offer(nvReply(0x26, 11, 0), eventPhoneRaw, 9), S_FALSE);
    EXPECT_FALSE(agent->WaitNvReadReply(copy.data(), status)) << "a declined reply woke the wait";
    {
        std::lock_guard lock(recorder->mutex);
        EXPECT_TRUE(recorder->progress.empty());
    }
    std::vector<std::pair<enEventCat, SHORT>> routed;
    auto protocol = std::make_unique<RecordingProtocol>();
    protocol->routed = &routed;
    agent->SetActiveProtocol(std::move(protocol));
    // Replies a protocol would handle are declined too, and the protocol receives nothing on this
    // road.
    EXPECT_EQ(offer(nvReply(0x26, 11, 0), eventDownload, 9), S_FALSE);
    EXPECT_EQ(offer(nvReply(0x26, 11, 0), eventStreamDownload, -1), S_FALSE);
    EXPECT_TRUE(routed.empty());
    agent->ClearActiveProtocol();
}

TEST(ProgressCounterTest, CountsPercentagesTruncated)
{
    CProgressCounter counter;
    EXPECT_FALSE(counter.enabled);
    // Three units: adding 1 gives 33 (100 / 3, truncated). Adding 0 only moves the address, and 2
    // more make 3 of 3, which is 100.
    counter.Reset(3);
    counter.Add(CProgressCounter::kindWrite, 0x100, 1);
    EXPECT_EQ(counter.percent, 33);
    EXPECT_TRUE(counter.changed);
    counter.Add(CProgressCounter::kindWrite, 0x200, 0);
    EXPECT_FALSE(counter.changed);
    EXPECT_EQ(counter.address, 0x200u);
    counter.Add(CProgressCounter::kindWrite, 0x300, 2);
    EXPECT_EQ(counter.percent, 100);
    counter.Reset(0);
    counter.Add(CProgressCounter::kindWrite, 0, 5);
    EXPECT_EQ(counter.percent, 0) << "an empty transfer never divides by zero";
}

TEST_F(DownloadAgentTest, StartFailsWithoutAPhoneOnItsPort)
{
    FakeResources* resources = nullptr;
    fakeServer->resources = make<FakeResources, IOrvelResources>(&resources);
    ASSERT_EQ(component->put_PortId(4), S_OK);
    // Port 4 has no phone in the resources, so Start fails.
    EXPECT_EQ(component->Start(), E_FAIL);
}

TEST(CheckBackupEsnTest, ComparesTheEsnsThenLooksForCalibration)
{
    const auto calibrated = backupOf(true);
    const auto plain = backupOf(false);
    const auto maskless = backupOf(false, false);
    const struct {
        std::optional<ULONG> esn;
        IStorage* storage;
        bool override;
        int expected;
    } cases[] = {
        {std::nullopt, plain.Get(), false, backupEsnUnknown},
        {0u, nullptr, false, backupEsnMatches}, // the storage is not read
        {0x1234u, plain.Get(), false, backupEsnMatches},
        {0x9999u, plain.Get(), true, backupEsnMatches},
        {0x9999u, calibrated.Get(), false, backupEsnOtherCalibrated},
        {0x9999u, plain.Get(), false, backupEsnOtherPlain},
        {0x9999u, maskless.Get(), false, backupEsnUnknown},
        {0x9999u, nullptr, false, backupEsnUnknown},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CheckBackupEsn(c.esn, c.storage, c.override), c.expected)
            << (c.esn ? *c.esn : 0xFFFFFFFFu) << " override " << c.override;
    }
}

// A phone with DIP switches; every write is recorded.
class SwitchPhone : public com::ComObjectRoot, public stubs::StubOrvelPhoneOf<IOrvelPhone2> {
public:
    using InterfaceMap = com::InterfaceMap<com::EntryVia<IOrvelPhone, IOrvelPhone2>, com::Entry<IOrvelPhone2>>;
    // Default switches; the guard is expected to raise bit 0 of the second byte (0x02 to 0x03) and
    // put 0x02 back.
    CHAR switches[2] = {0x40, 0x02};
    bool readFails = false;
    std::vector<std::pair<int, int>> writes;
    HRESULT GetDipSwitches(CHAR* bits) override
    {
        if (readFails) {
            return E_FAIL;
        }
        bits[0] = switches[0];
        bits[1] = switches[1];
        return S_OK;
    }
    HRESULT SetDipSwitches(CHAR* bits) override
    {
        writes.emplace_back(bits[0], bits[1]);
        return S_OK;
    }
    HRESULT PutDynFeature(ULONG*, INT, CHAR*) override { return E_NOTIMPL; }
    HRESULT GetDynFeature(ULONG*, INT, CHAR*) override { return E_NOTIMPL; }
    HRESULT DFItemQuery(SHORT*, CHAR*, BYTE*) override { return E_NOTIMPL; }
    HRESULT DFItemVerify(BYTE, BYTE, BYTE, SHORT*, CHAR*, BYTE*) override { return E_NOTIMPL; }
    HRESULT DFItemWrite(SHORT, CHAR*, BYTE*) override { return E_NOTIMPL; }
};

TEST(DipSwitchGuardTest, SetsBitZeroOfTheSecondByteAndRestoresBoth)
{
    SwitchPhone* raw = nullptr;
    com::ComPtr<IOrvelPhone> phone = make<SwitchPhone, IOrvelPhone2>(&raw);
    {
        DipSwitchGuard guard(phone.Get());
        EXPECT_EQ(raw->writes, (std::vector<std::pair<int, int>>{{0x40, 0x03}}));
    }
    EXPECT_EQ(raw->writes, (std::vector<std::pair<int, int>>{{0x40, 0x03}, {0x40, 0x02}}));
    // A phone whose switches cannot be read is left alone; so is a phone
    // without the interface, or none.
    raw->writes.clear();
    raw->readFails = true;
    {
        // Its read fails, so it writes nothing, neither the set nor the restore.
        DipSwitchGuard guard(phone.Get());
    }
    EXPECT_TRUE(raw->writes.empty());
    FakePhone* plain = nullptr;
    auto other = make<FakePhone, IOrvelPhone>(&plain);
    {
        // FakePhone offers no IOrvelPhone2, so the guard does nothing; a null phone is accepted as
        // well.
        DipSwitchGuard guard(other.Get());
    }
    {
        DipSwitchGuard guard(nullptr);
    }
}

} // namespace
} // namespace vemo::download
