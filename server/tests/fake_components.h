// Fake components for the server's tests: a component of any category, a
// phone with an ESN and a status, a port, a sink that records server
// events, a shell that records the server's requests, and the fixture that
// builds a server with its singletons over a private settings store.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "com/object.h"
#include "com/tests/temporary_folder.h"
#include "component/CComponentBase.h"
#include "server/orvel_resources.h"
#include "server/orvel_server.h"
#include "server/orvel_server_factory.h"
#include "server/tests/fake_operation.h"
#include "interfaces/orvel_download.h"
#include "interfaces/tests/orvel_stubs.h"

namespace vemo::server::test {

inline constexpr CLSID CLSID_FakeComponent = com::makeGuid("5B1E8F60-0C2D-4E51-9A7B-3C4D5E6F7081");

// A component of a chosen category; Stop and ThreadProcedure run hooks.
class FakeComponent : public component::CComponentBase {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelComponent>, com::Entry<IThreadDebug>>;
    explicit FakeComponent(enComponentCat category = accAgent)
        : CComponentBase({&CLSID_FakeComponent, category})
    {
    }
    HRESULT Stop() override
    {
        ++stops;
        return onStop ? onStop() : S_OK;
    }
    HRESULT ThreadProcedure(SHORT index) override
    {
        if (onThread) {
            onThread(index);
        }
        return S_OK;
    }
    std::function<HRESULT()> onStop;
    std::function<void(SHORT)> onThread;
    std::atomic<int> stops{0};

protected:
    std::string componentName() override { return "Fake"; }
};

class FakePhone : public FakeComponent, public stubs::StubOrvelPhone {
public:
    using InterfaceMap =
        com::InterfaceMap<com::Entry<IOrvelComponent>, com::Entry<IThreadDebug>, com::Entry<IOrvelPhone>>;
    FakePhone(ULONG esn, enPhoneStatus status)
        : FakeComponent(accPhone)
        , esn_(esn)
        , status_(status)
    {
    }
    HRESULT get_Esn(ULONG* pVal) override
    {
        *pVal = esn_;
        return S_OK;
    }
    HRESULT get_PhoneStatus(enPhoneStatus* pVal) override
    {
        *pVal = status_;
        return S_OK;
    }

private:
    ULONG esn_;
    enPhoneStatus status_;
};

class FakePort : public FakeComponent, public IOrvelPort {
public:
    using InterfaceMap =
        com::InterfaceMap<com::Entry<IOrvelComponent>, com::Entry<IThreadDebug>, com::Entry<IOrvelPort>>;
    FakePort()
        : FakeComponent(accPort)
    {
    }
    HRESULT PortClose() override { return E_NOTIMPL; }
    HRESULT PortOpen(BSTR) override { return E_NOTIMPL; }
    HRESULT PortReset() override { return E_NOTIMPL; }
    HRESULT SetPortMode(enPhoneMode) override { return E_NOTIMPL; }
    HRESULT get_bPortActive(LONG*) override { return E_NOTIMPL; }
    HRESULT get_bPortOpen(LONG*) override { return E_NOTIMPL; }
    HRESULT get_PortName(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_PortRate(LONG*) override { return E_NOTIMPL; }
    HRESULT put_PortRate(LONG) override { return E_NOTIMPL; }
    HRESULT get_WriteQueueCount(SHORT*) override { return E_NOTIMPL; }
    HRESULT get_IsUSBPort(LONG*) override { return E_NOTIMPL; }
};

// An agent whose operation (ThreadProcedure) runs until Abort asks it to
// end, as the download agent's does; with `ignoresAbort` it runs on until
// `release` (a wait of the phone that its abort does not cut short).
class FakeDownloadAgent : public FakeComponent, public FakeOperationAgent {
public:
    using InterfaceMap =
        com::InterfaceMap<com::Entry<IOrvelComponent>, com::Entry<IThreadDebug>, com::Entry<IOrvelDownloadAgent>>;
    explicit FakeDownloadAgent(bool ignoresAbort = false)
        : FakeComponent(accAgent)
        , FakeOperationAgent(std::chrono::seconds(20), ignoresAbort)
    {
    }
    HRESULT ThreadProcedure(SHORT) override { return runOperation(); }
};

struct SeenEvent {
    LONG event;
    SHORT portId;
    SHORT data;
    bool operator==(const SeenEvent&) const = default;
};

// Records what reaches it; `onEvent` runs inside ServerEvent.
class RecordingSink : public com::ComObjectRoot, public IOrvelServerEvents {
public:
    using InterfaceMap = com::InterfaceMap<com::Entry<IOrvelServerEvents>>;
    HRESULT ServerEvent(enServerEvent event, SHORT portId, SHORT data) override
    {
        if (onEvent) {
            onEvent(event);
        }
        {
            std::lock_guard guard(mutex_);
            events_.push_back({event, portId, data});
        }
        changed_.notify_all();
        return result;
    }
    HRESULT TextMessage(BSTR message) override
    {
        if (onText) {
            onText();
        }
        {
            std::lock_guard guard(mutex_);
            texts_.push_back(com::bstrView(message).data() != nullptr ? std::string(com::bstrView(message)) : "");
        }
        changed_.notify_all();
        return result;
    }
    // Waits (bounded) until `count` events of kind `event` (or any, -1) arrived.
    bool waitFor(std::size_t count, LONG event = -1, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return countLocked(event) >= count; });
    }
    std::vector<SeenEvent> events(LONG event = -1)
    {
        std::lock_guard guard(mutex_);
        std::vector<SeenEvent> found;
        for (const auto& seen : events_) {
            if (event < 0 || seen.event == event) {
                found.push_back(seen);
            }
        }
        return found;
    }
    std::vector<std::string> texts()
    {
        std::lock_guard guard(mutex_);
        return texts_;
    }

    std::function<void(enServerEvent)> onEvent;
    std::function<void()> onText;
    HRESULT result = S_OK;

private:
    std::size_t countLocked(LONG event) const
    {
        std::size_t count = 0;
        for (const auto& seen : events_) {
            count += (event < 0 || seen.event == event) ? 1 : 0;
        }
        return count;
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<SeenEvent> events_;
    std::vector<std::string> texts_;
};

class RecordingShell : public ServerShell {
public:
    void requestQuit() override
    {
        ++quits;
        std::lock_guard guard(mutex);
        changed.notify_all();
    }
    void postTaskWindowMessage(UINT message) override
    {
        std::lock_guard guard(mutex);
        messages.push_back(message);
    }
    bool waitForQuit(std::chrono::milliseconds limit)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [this] { return quits.load() > 0; });
    }
    std::atomic<int> quits{0};
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<UINT> messages;
};

// A server with its factory and registry, its event-dispatch thread and a
// recording shell, over a settings store of its own; the pauses of the
// start and stop are left out.
class ServerFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        com::test::useStoreIn(storeFolder());
        makeServer(options());
    }
    void TearDown() override { releaseServer(); }
    void releaseServer()
    {
        if (server_) {
            server_->ReleaseServerObjects();
            server_.Reset();
        }
    }
    static ServerOptions options()
    {
        ServerOptions options;
        options.startPause = std::chrono::milliseconds(0);
        options.stopPortsPause = std::chrono::milliseconds(0);
        options.stopComponentsPause = std::chrono::milliseconds(0);
        options.sinkCallBound = std::chrono::milliseconds(2000);
        options.componentThreadBound = std::chrono::milliseconds(1000);
        return options;
    }
    // A new server in place of the one there (released), with a new shell.
    void makeServer(const ServerOptions& options)
    {
        releaseServer();
        shell_.quits = 0;
        ASSERT_EQ(com::makeObject<COrvelServer>(&server_, options), S_OK);
        ASSERT_EQ(server_->CreateServerObjects(), S_OK);
        server_->setShell(&shell_);
        ASSERT_TRUE(server_->StartEventDispatchThread());
    }

    // Lists a new object of T as the factory lists a started component.
    template <class T, class... Args> com::ComPtr<com::ComObject<T>> list(SHORT portId, Args&&... args)
    {
        com::ComPtr<com::ComObject<T>> object;
        EXPECT_EQ(com::makeObject<T>(&object, std::forward<Args>(args)...), S_OK);
        IOrvelComponent* component = object.Get();
        component->put_PortId(portId);
        SHORT id = 0;
        EXPECT_EQ(server_->factory()->RegisterComponentInstance(component, &id), S_OK);
        ids_.push_back(id);
        return object;
    }
    // Where the settings store and the runtime folder are; a test may
    // share one between its cases.
    virtual std::filesystem::path storeFolder() { return folder_.path(); }

    com::ComPtr<IOrvelResources> resources()
    {
        com::ComPtr<IOrvelResources> resources;
        EXPECT_EQ(server_->GetIOrvelResources(resources.GetAddressOf()), S_OK);
        return resources;
    }
    // Advises a new recording sink on the server's connection point.
    com::ComPtr<com::ComObject<RecordingSink>> advise(DWORD* cookie = nullptr)
    {
        com::ComPtr<com::ComObject<RecordingSink>> sink;
        EXPECT_EQ(com::makeObject<RecordingSink>(&sink), S_OK);
        DWORD ignored = 0;
        EXPECT_EQ(point()->Advise(sink->unknown(), cookie != nullptr ? cookie : &ignored), S_OK);
        return sink;
    }
    com::ComPtr<IConnectionPoint> point()
    {
        com::ComPtr<IConnectionPointContainer> container;
        EXPECT_EQ(server_.As(&container), S_OK);
        com::ComPtr<IConnectionPoint> point;
        EXPECT_EQ(container->FindConnectionPoint(IID_IOrvelServerEvents, point.GetAddressOf()), S_OK);
        return point;
    }

    com::test::TemporaryFolder folder_{"vemo-server"};
    RecordingShell shell_;
    com::ComPtr<com::ComObject<COrvelServer>> server_;
    std::vector<SHORT> ids_;
};

} // namespace vemo::server::test
