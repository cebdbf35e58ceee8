// The download agent on a real phone: the port and phone components loaded
// from their modules by class id as the server loads them, the port open
// on the simulated phone's pseudo-terminal, and the agent (in this process,
// from its static library) bound to that phone through a small fake server
// that lends threads and answers the resources' phone and port-name
// questions. Every event of the agent's three event interfaces is recorded.
//
// The settings store is installed once for the whole test program (every
// module sees it; its folder removed at exit), and each test gets fresh
// log, state and data folders, which the system reads from the
// environment only.
//
// A test may change the simulated phone before it starts by overriding
// configurePhone, and may derive its own agent class (the template
// argument) to reach members. Long waits are scaled (kTimeScale).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "agents/download/agent/COrvelDownloadAgent.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "com/class_factory.h"
#include "interfaces/tests/orvel_stubs.h"
#include "platform/registry/registry_store.h"
#include "platform/shared_library.h"
#include "platform/time_scale.h"
#include "sim/simulated_phone.h"
#include "platform/sanitizers.h"

namespace vemo::download::test {

// Long waits are scaled by 0.01. Under ThreadSanitizer the code runs many
// times slower, and at 0.01 the port's detection (a run after 2 ms of quiet
// line, probes that give up after 4 ms) falls between the requests of a
// slowed backup and its probes time out: 0.05 keeps the same waits in the
// same proportion to how fast the code runs.
#if defined(VEMO_TSAN)
inline constexpr double kTimeScale = 0.05;
#else
inline constexpr double kTimeScale = 0.01;
#endif

using namespace std::chrono_literals;

// One event of the agent's three interfaces: its name, its numbers in the
// order of its parameters, and its text (empty where it has none).
struct AgentEvent {
    std::string name;
    std::vector<ULONG> values;
    std::string text;
};

class AgentEventRecorder : public com::ComObjectRoot,
                           public IOrvelDownloadEvents,
                           public IOrvelDownloadEvents2,
                           public IOrvelDownloadEvents3 {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelDownloadEvents>, com::Entry<IOrvelDownloadEvents2>,
        com::Entry<IOrvelDownloadEvents3>>;

    std::vector<AgentEvent> events()
    {
        std::lock_guard lock(mutex_);
        return events_;
    }
    void clear()
    {
        std::lock_guard lock(mutex_);
        events_.clear();
    }
    // Waits (bounded) for an event that `match` accepts; returns it, or an
    // event named "<none>" when none came.
    AgentEvent waitFor(const std::function<bool(const AgentEvent&)>& match, std::chrono::milliseconds bound = 60s)
    {
        std::unique_lock lock(mutex_);
        AgentEvent found{"<none>", {}, {}};
        changed_.wait_for(lock, bound, [&] {
            for (const auto& event : events_) {
                if (match(event)) {
                    found = event;
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    // Waits for the first event with this name.
    AgentEvent waitFor(const std::string& name, std::chrono::milliseconds bound = 60s)
    {
        return waitFor([&](const AgentEvent& event) { return event.name == name; }, bound);
    }

    HRESULT DownloadEvent(ULONG status, USHORT error, USHORT percent, USHORT block, ULONG address, BSTR text) override
    {
        return add("DownloadEvent", {status, error, percent, block, address}, text);
    }
    HRESULT NvBackupEvent(ULONG status, USHORT error, USHORT percent, USHORT item, BSTR text) override
    {
        return add("NvBackupEvent", {status, error, percent, item}, text);
    }
    HRESULT DoAutoRestore() override { return add("DoAutoRestore", {}, nullptr); }
    HRESULT ReportLoaderStatus(BSTR name, LONG custom, LONG local) override
    {
        return add("ReportLoaderStatus", {ULONG(custom), ULONG(local)}, name);
    }
    HRESULT BootDownloadStart(BSTR flash, ULONG size) override { return add("BootDownloadStart", {size}, flash); }
    HRESULT BootDownloadStatus(ULONG status, ULONG detail) override
    {
        return add("BootDownloadStatus", {status, detail}, nullptr);
    }
    HRESULT BootReportLoaderStatus(BSTR name, LONG custom, LONG local) override
    {
        return add("BootReportLoaderStatus", {ULONG(custom), ULONG(local)}, name);
    }
    HRESULT BootDownloadProgress(ULONG bytes) override { return add("BootDownloadProgress", {bytes}, nullptr); }
    HRESULT BootDownloadComplete() override { return add("BootDownloadComplete", {}, nullptr); }
    HRESULT MIReportLoaderStatus(BSTR name, LONG custom, LONG local) override
    {
        return add("MIReportLoaderStatus", {ULONG(custom), ULONG(local)}, name);
    }
    HRESULT MIReportFlashStatus(BSTR flash) override { return add("MIReportFlashStatus", {}, flash); }
    HRESULT MIStartDownload(ULONG size, ULONG type) override { return add("MIStartDownload", {size, type}, nullptr); }
    HRESULT MIDownloadProgress(ULONG bytes) override { return add("MIDownloadProgress", {bytes}, nullptr); }
    HRESULT MIDownloadComplete() override { return add("MIDownloadComplete", {}, nullptr); }
    HRESULT MIDownloadStatus(ULONG status, ULONG detail) override
    {
        return add("MIDownloadStatus", {status, detail}, nullptr);
    }

private:
    HRESULT add(const char* name, std::vector<ULONG> values, BSTR text)
    {
        {
            std::lock_guard lock(mutex_);
            events_.push_back({name, std::move(values), text != nullptr ? com::Bstr(text).str() : std::string()});
        }
        changed_.notify_all();
        return S_OK;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<AgentEvent> events_;
};

// The server as the phone and the agent see it: server events recorded
// nowhere, threads lent on request, the phone of one port and that port's
// name.
class FakeAgentServer : public com::ComObjectRoot,
                        public stubs::QuietOrvelServer,
                        public stubs::StubOrvelResources,
                        public stubs::StubOrvelPortConfig {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelServer>, com::Entry<IOrvelServerInternal>,
        com::Entry<IOrvelResources>, com::Entry<IOrvelPortConfig>>;

    SHORT portId = 0;
    std::string portName;
    com::ComPtr<IOrvelPhone> phone;
    IOrvelComponent* agent = nullptr; // not owned: the fixture holds it

    void join()
    {
        std::vector<std::thread> running;
        {
            std::lock_guard lock(mutex_);
            running.swap(threads_);
        }
        for (auto& thread : running) {
            thread.join();
        }
    }

    // IOrvelServerInternal
    HRESULT ThreadStart(SHORT, SHORT index) override
    {
        if (agent == nullptr) {
            return E_FAIL;
        }
        std::lock_guard lock(mutex_);
        IOrvelComponent* component = agent;
        threads_.emplace_back([component, index] { component->ThreadProcedure(index); });
        return S_OK;
    }

    // IOrvelServer
    HRESULT WaitForServerRunning(INT) override { return S_OK; }
    HRESULT GetIOrvelResources(IOrvelResources** out) override
    {
        *out = this;
        static_cast<IOrvelResources*>(this)->AddRef();
        return S_OK;
    }

    // IOrvelResources, IOrvelPortConfig
    HRESULT GetPhoneByPortId(SHORT id, IOrvelPhone** out) override
    {
        return id == portId && phone ? phone.CopyTo(out) : E_FAIL;
    }
    HRESULT GetIOrvelPortConfig(IOrvelPortConfig** out) override
    {
        *out = this;
        static_cast<IOrvelPortConfig*>(this)->AddRef();
        return S_OK;
    }
    HRESULT GetPortName(SHORT id, BSTR* out) override
    {
        if (id != portId) {
            return E_FAIL;
        }
        *out = com::allocBstr(portName);
        return S_OK;
    }

private:
    std::mutex mutex_;
    std::vector<std::thread> threads_;
};

// Registers a component module by its own DllRegisterServer and keeps it
// loaded for the process, as the server does.
inline HRESULT registerComponentModule(const char* path)
{
    static std::mutex mutex;
    static std::vector<platform::SharedLibrary> loaded;
    std::lock_guard lock(mutex);
    auto module = platform::SharedLibrary::open(path);
    if (!module.ok()) {
        return E_FAIL;
    }
    auto entry = reinterpret_cast<HRESULT (*)()>(module->symbol("DllRegisterServer"));
    const HRESULT hr = entry != nullptr ? entry() : E_FAIL;
    loaded.push_back(std::move(*module));
    return hr;
}

// The test program's settings store and runtime folder.
class ProcessStore {
public:
    static ProcessStore& get()
    {
        static ProcessStore store;
        return store;
    }
    const std::filesystem::path& root() const { return root_; }

private:
    ProcessStore()
    {
        char pattern[] = "/tmp/vemo-agent-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            throw std::runtime_error("no temporary folder for the settings store");
        }
        root_ = pattern;
        // The folder of sockets and shared blocks is read from the
        // environment only.
        ::setenv("VEMO_RUNTIME_DIR", (root_ / "run").c_str(), 1);
        store_.emplace(platform::StoreLocation{root_ / "hives", root_ / "run"});
    }
    ~ProcessStore()
    {
        store_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    std::filesystem::path root_;
    std::optional<platform::ScopedRegistryStore> store_;
};

template <class Agent = COrvelDownloadAgent> class AgentPhoneFixture : public ::testing::Test {
protected:
    static constexpr SHORT kPortId = 10001;
    static constexpr SHORT kAgentInstanceId = 21;

    // Changes the simulated phone before it starts.
    virtual void configurePhone(sim::SimulatedPhoneOptions&) { }

    void SetUp() override
    {
        char pattern[] = "/tmp/vemo-agent-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        ProcessStore::get();
        for (const char* folder : {"log", "state", "data"}) {
            std::filesystem::create_directories(root_ / folder);
        }
        ::setenv("VEMO_LOG_DIR", (root_ / "log").c_str(), 1);
        ::setenv("VEMO_STATE_DIR", (root_ / "state").c_str(), 1);
        ::setenv("VEMO_DOWNLOAD_DATA_DIR", (root_ / "data").c_str(), 1);
        platform::setTimeScale(kTimeScale);
        ASSERT_EQ(CoInitializeEx(nullptr, 0), S_OK);
        ASSERT_EQ(registerComponentModule(KETRAN_PATH), S_OK);
        ASSERT_EQ(registerComponentModule(CRESH_PATH), S_OK);

        sim::SimulatedPhoneOptions options;
        options.control = false;
        configurePhone(options);
        auto started = sim::SimulatedPhone::start(std::move(options));
        ASSERT_TRUE(started.ok()) << started.error().message();
        simulated = std::move(*started);

        ASSERT_EQ(com::createInstanceByProgId("Tessovar.OrvelSerialPort.1", nullptr, CLSCTX_INPROC_SERVER,
                      IID_IOrvelComponent, portComponent.ReleaseAndGetVoidAddressOf()),
            S_OK);
        ASSERT_EQ(portComponent.As(&port), S_OK);
        ASSERT_EQ(port->PortOpen(com::Bstr(simulated->portName()).get()), S_OK);

        server = makeServer();
        server->portId = kPortId;
        server->portName = simulated->portName();

        ASSERT_EQ(com::createInstanceByProgId("Tessovar.OrvelPhone.1", nullptr, CLSCTX_INPROC_SERVER,
                      IID_IOrvelComponent, phoneComponent.ReleaseAndGetVoidAddressOf()),
            S_OK);
        ASSERT_EQ(phoneComponent.As(&phone), S_OK);
        server->phone = phone;
        phoneComponent->put_PortId(kPortId);
        server->AddRef(); // the put consumes the reference the creator hands over
        ASSERT_EQ(phoneComponent->put_Server(static_cast<IOrvelServer*>(server.Get())), S_OK);
        ASSERT_EQ(phone->ConnectToPort(portComponent.Get()), S_OK);
        ASSERT_EQ(port->SetPortMode(modeNone), S_OK); // detection
        ASSERT_TRUE(waitForPhoneMode(modeDiagnostic)) << "the simulated phone was never detected";

        ASSERT_EQ(com::createInstance<Agent>(nullptr, IID_IOrvelComponent, agentComponent.ReleaseAndGetVoidAddressOf()),
            S_OK);
        agent = static_cast<Agent*>(agentComponent.Get());
        server->agent = agentComponent.Get();
        agentComponent->put_PortId(kPortId);
        agentComponent->put_InstanceId(kAgentInstanceId);
        server->AddRef();
        ASSERT_EQ(agentComponent->put_Server(static_cast<IOrvelServer*>(server.Get())), S_OK);
        ASSERT_EQ(agentComponent.As(&requests), S_OK);
        ASSERT_EQ(agentComponent->Start(), S_OK);

        recorder = makeRecorder();
        for (const IID* iid : {&IID_IOrvelDownloadEvents, &IID_IOrvelDownloadEvents2, &IID_IOrvelDownloadEvents3}) {
            com::ComPtr<IConnectionPointContainer> container;
            ASSERT_EQ(agentComponent.As(&container), S_OK);
            com::ComPtr<IConnectionPoint> point;
            ASSERT_EQ(container->FindConnectionPoint(*iid, point.ReleaseAndGetAddressOf()), S_OK);
            DWORD cookie = 0;
            ASSERT_EQ(point->Advise(static_cast<IOrvelDownloadEvents*>(recorder.Get()), &cookie), S_OK);
        }
    }

    void TearDown() override
    {
        if (agentComponent) {
            agentComponent->Stop();
            server->join();
            agentComponent->put_Server(nullptr);
        }
        requests.Reset();
        agentComponent.Reset();
        if (phone) {
            phone->DisconnectFromPort();
        }
        if (port) {
            port->PortClose();
        }
        if (phoneComponent) {
            phoneComponent->Stop();
            phoneComponent->put_Server(nullptr);
        }
        if (server) {
            server->phone.Reset();
            server->agent = nullptr;
        }
        phone.Reset();
        phoneComponent.Reset();
        port.Reset();
        portComponent.Reset();
        simulated.reset();
        recorder.Reset();
        server.Reset();
        CoUninitialize();
        for (const char* name : {"VEMO_LOG_DIR", "VEMO_STATE_DIR", "VEMO_DOWNLOAD_DATA_DIR"}) {
            ::unsetenv(name);
        }
        platform::setTimeScale(1.0);
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    // Polls (bounded) until the phone reports ready in `expected`.
    bool waitForPhoneMode(enPhoneMode expected, std::chrono::milliseconds bound = 20s)
    {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        for (;;) {
            enPhoneStatus status = phoneStatusNone;
            enPhoneMode mode = modeNone;
            phone->get_PhoneStatus(&status);
            phone->get_PhoneMode(&mode);
            if (status == phoneStatusReady && mode == expected) {
                return true;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(5ms);
        }
    }

    // Waits (bounded) until the agent's running operation has ended.
    bool waitForIdle(std::chrono::milliseconds bound = 60s)
    {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (!agent->IsAborted()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    sim::PhoneEngine& engine() { return simulated->engine(); }

    std::filesystem::path root_; // this test's folders: log, state, data

    std::unique_ptr<sim::SimulatedPhone> simulated;
    com::ComPtr<IOrvelComponent> portComponent;
    com::ComPtr<IOrvelPort> port;
    com::ComPtr<com::ComObject<FakeAgentServer>> server;
    com::ComPtr<IOrvelComponent> phoneComponent;
    com::ComPtr<IOrvelPhone> phone;
    com::ComPtr<IOrvelComponent> agentComponent;
    Agent* agent = nullptr;
    com::ComPtr<IOrvelDownloadAgent3> requests;
    com::ComPtr<com::ComObject<AgentEventRecorder>> recorder;

private:
    template <class T> static com::ComPtr<com::ComObject<T>> makeObject()
    {
        com::ComObject<T>* object = nullptr;
        EXPECT_EQ(com::detail::constructObject(&object), S_OK);
        return com::ComPtr<com::ComObject<T>>::adopt(object);
    }
    static com::ComPtr<com::ComObject<FakeAgentServer>> makeServer() { return makeObject<FakeAgentServer>(); }
    static com::ComPtr<com::ComObject<AgentEventRecorder>> makeRecorder() { return makeObject<AgentEventRecorder>(); }
};

} // namespace vemo::download::test
