// A component module for the factory's tests, registered into a temporary
// settings store: an agent, one whose Start fails, one that registration
// does not mark as a server component, and a marked class that is no
// component. It counts what happens to its objects for the tests.
#include <atomic>
#include <chrono>
#include <cstring>

#include "com/class_factory.h"
#include "component/CComponentBase.h"
#include "interfaces/orvel_download.h"
#include "interfaces/orvel_server.h"
#include "server/tests/fake_module_ids.h"
#include "server/tests/fake_operation.h"
#include "interfaces/tests/orvel_stubs.h"

namespace {

std::atomic<int> unmarkedCreated{0};
std::atomic<int> agentsStopped{0};
std::atomic<int> agentsDestroyed{0};

// Its "backup" is an operation on a component thread that runs until
// Abort (bounded to a minute), as a download agent's waits for its phone.
// One created for port id kFakeOperationPortId starts it as soon as it is
// listed (a client in another process needs no agent interface for that).
class CFakeAgent : public vemo::component::CComponentBase, public vemo::server::test::FakeOperationAgent {
public:
    static constexpr vemo::com::ClassInfo classInfo{&CLSID_FakeAgent, "Vemo.FakeAgent.1", "Vemo.FakeAgent",
        "FakeAgent Class", "Free"};
    using InterfaceMap = vemo::com::InterfaceMap<vemo::com::Entry<IOrvelComponent>, vemo::com::Entry<IThreadDebug>,
        vemo::com::Entry<IOrvelDownloadAgent>>;
    CFakeAgent()
        : CComponentBase({&CLSID_FakeAgent, accAgent})
        , FakeOperationAgent(std::chrono::minutes(1))
    {
    }
    ~CFakeAgent() { ++agentsDestroyed; }
    HRESULT Stop() override
    {
        ++agentsStopped;
        return S_OK;
    }
    HRESULT put_InstanceId(SHORT id) override
    {
        const HRESULT hr = CComponentBase::put_InstanceId(id);
        SHORT port = 0;
        if (SUCCEEDED(hr) && SUCCEEDED(get_PortId(&port)) && port == kFakeOperationPortId) {
            return StartBackupFromPhone(nullptr, nullptr);
        }
        return hr;
    }
    HRESULT StartBackupFromPhone(IUnknown*, BSTR) override
    {
        const auto internal = serverInternal();
        return internal ? internal->ThreadStart(instanceId(), 1) : E_POINTER;
    }
    HRESULT ThreadProcedure(SHORT) override { return runOperation(); }

protected:
    std::string componentName() override { return "FakeAgent"; }
};

class CFakeFailingStart : public vemo::component::CComponentBase {
public:
    static constexpr vemo::com::ClassInfo classInfo{&CLSID_FakeFailingStart, "Vemo.FakeFailingStart.1", nullptr,
        "FakeFailingStart Class", "Free"};
    using InterfaceMap = vemo::com::InterfaceMap<vemo::com::Entry<IOrvelComponent>, vemo::com::Entry<IThreadDebug>>;
    CFakeFailingStart()
        : CComponentBase({&CLSID_FakeFailingStart, accAgent})
    {
    }
    HRESULT Start() override { return kFakeStartFailure; }
};

class CFakeUnmarked : public vemo::component::CComponentBase {
public:
    static constexpr vemo::com::ClassInfo classInfo{&CLSID_FakeUnmarked, "Vemo.FakeUnmarked.1", nullptr,
        "FakeUnmarked Class", "Free"};
    static constexpr const GUID* implementedCategory = nullptr;
    using InterfaceMap = vemo::com::InterfaceMap<vemo::com::Entry<IOrvelComponent>, vemo::com::Entry<IThreadDebug>>;
    CFakeUnmarked()
        : CComponentBase({&CLSID_FakeUnmarked, accAgent})
    {
        ++unmarkedCreated;
    }
};

class CFakeNoComponent : public vemo::com::ComObjectRoot, public IOrvelClient {
public:
    static constexpr vemo::com::ClassInfo classInfo{&CLSID_FakeNoComponent, "Vemo.FakeNoComponent.1", nullptr,
        "FakeNoComponent Class", "Free"};
    static constexpr const GUID* implementedCategory = &vemo::component::CATID_OrvelServerComponent;
    using InterfaceMap = vemo::com::InterfaceMap<vemo::com::Entry<IOrvelClient>>;
    HRESULT get_MachineName(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_ClientName(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_ProcessId(LONG*) override { return E_NOTIMPL; }
};

std::atomic<int> phonesConnected{0};
std::atomic<int> phonesToDataServices{0};

// Stands in for the phone component under its class name: it connects to
// the port's IOrvelConnection as the phone does, and nothing more.
class CFakeTessovarPhone : public vemo::component::CComponentBase, public vemo::stubs::StubOrvelPhone {
public:
    static constexpr vemo::com::ClassInfo classInfo{&CLSID_FakeTessovarPhone, "Tessovar.OrvelPhone.1", nullptr,
        "FakeTessovarPhone Class", "Free"};
    using InterfaceMap = vemo::com::InterfaceMap<vemo::com::Entry<IOrvelComponent>, vemo::com::Entry<IThreadDebug>,
        vemo::com::Entry<IOrvelPhone>>;
    CFakeTessovarPhone()
        : CComponentBase({&CLSID_FakeTessovarPhone, accPhone})
    {
    }
    HRESULT ConnectToPort(IOrvelComponent* port) override
    {
        if (port == nullptr) {
            return E_POINTER;
        }
        const HRESULT hr = port->QueryInterface(IID_IOrvelConnection, connection_.ReleaseAndGetVoidAddressOf());
        if (SUCCEEDED(hr)) {
            ++phonesConnected;
        }
        return hr;
    }
    HRESULT DisconnectFromPort() override
    {
        if (connection_) {
            connection_.Reset();
            --phonesConnected;
        }
        return S_OK;
    }
    HRESULT put_PhoneMode(enPhoneMode mode) override
    {
        if (mode == modeDataServices) {
            ++phonesToDataServices;
        }
        return S_OK;
    }

protected:
    std::string componentName() override { return "FakeTessovarPhone"; }

private:
    vemo::com::ComPtr<IOrvelConnection> connection_;
};

} // namespace

VEMO_COM_MODULE(CFakeAgent, CFakeFailingStart, CFakeUnmarked, CFakeNoComponent, CFakeTessovarPhone)

VEMO_COM_EXPORT int vemoFakeModuleCount(const char* what)
{
    if (std::strcmp(what, "unmarked created") == 0) {
        return unmarkedCreated.load();
    }
    if (std::strcmp(what, "agents stopped") == 0) {
        return agentsStopped.load();
    }
    if (std::strcmp(what, "agents destroyed") == 0) {
        return agentsDestroyed.load();
    }
    if (std::strcmp(what, "phones connected") == 0) {
        return phonesConnected.load();
    }
    if (std::strcmp(what, "phones to data services") == 0) {
        return phonesToDataServices.load();
    }
    return -1;
}
