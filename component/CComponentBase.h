// The common part of every object the phone server creates in its own
// process: the IOrvelComponent contract (server pointers, port and
// instance ids, label, category, version, guard words) and IThreadDebug.
// A component derives from it, lists both interfaces in its map, and
// overrides what it answers differently (Name, Start, Stop, the thread
// and timer procedures). Every member may be called on any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "com/com_ptr.h"
#include "com/object.h"
#include "component/component_category.h"
#include "interfaces/orvel_shared.h"

namespace vemo::component {

// What differs from component to component in the contract's answers.
struct ComponentContract {
    const CLSID* classId;
    enComponentCat category;
    SHORT versionMajor = 2;
    SHORT versionMinor = 7;
    SHORT versionRevision = 0;
    SHORT versionBuild = 231;
};

class CComponentBase : public com::ComObjectRoot, public IOrvelComponent, public IThreadDebug {
public:
    static constexpr std::uint32_t kGuardWord = 0x7C7C7C7Cu;
    // Registration marks every component class as one the server may create.
    static constexpr const GUID* implementedCategory = &CATID_OrvelServerComponent;

    explicit CComponentBase(const ComponentContract& contract);
    ~CComponentBase();

    // IOrvelComponent
    HRESULT Authenticate(BSTR InValue, BSTR* OutValue) override;
    HRESULT GetVersion(SHORT* VersionMajor, SHORT* VersionMinor, SHORT* VersionRevision, SHORT* VersionBuild) override;
    HRESULT Start() override;
    HRESULT Stop() override;
    HRESULT TestComponent(enTestComponent TestNumber, LONG TestData, LONG* pVal) override;
    HRESULT ThreadProcedure(SHORT ThreadIndex) override;
    HRESULT TimerProcedure(SHORT TimerIndex, LONG TimeSinceLastCall) override;
    HRESULT get_ClassId(GUID* pVal) override;
    HRESULT get_ClassName(BSTR* pVal) override;
    HRESULT get_ComponentCat(enComponentCat* pVal) override;
    HRESULT put_InstanceId(SHORT newVal) override;
    HRESULT get_Label(BSTR* pVal) override;
    HRESULT put_Label(BSTR newVal) override;
    HRESULT get_Name(BSTR* pVal) override;
    HRESULT get_PortId(SHORT* pVal) override;
    HRESULT put_PortId(SHORT newVal) override;
    HRESULT get_Script(IDispatch** pVal) override;
    HRESULT put_Server(IOrvelServer* newVal) override;
    HRESULT get_ThreadModel(enThreadModel* pVal) override;

    // IThreadDebug
    HRESULT GetThreadSnapshot(IUnknown** pUnkSnapshot) override;

protected:
    // The component's name for `Name` get and the resources registry.
    virtual std::string componentName() { return {}; }

    SHORT portId() const { return portId_.load(std::memory_order_acquire); }
    SHORT instanceId() const { return instanceId_.load(std::memory_order_acquire); }
    com::ComPtr<IOrvelServer> server();
    com::ComPtr<IOrvelServerInternal> serverInternal();
    // The server's resources registry: E_FAIL without a server or when it
    // gives none, else the server's answer.
    HRESULT serverResources(com::ComPtr<IOrvelResources>& resources);
    // Subscribes `sink` to the server's events; `cookie` ends it again.
    // E_FAIL without a server; else the connection point's answer.
    HRESULT adviseServerEvents(IUnknown* sink, DWORD& cookie);
    HRESULT unadviseServerEvents(DWORD cookie);

private:
    // Kept in the system's order: the guard words bracket the common data
    // so that TestComponent can tell when something wrote over it.
    const std::uint32_t lowGuard_ = kGuardWord;
    const ComponentContract contract_;
    platform::CriticalSection serverLock_;
    com::ComPtr<IOrvelServer> server_;
    com::ComPtr<IOrvelServerInternal> serverInternal_;
    std::string label_; // guarded by the object lock
    std::atomic<SHORT> portId_{0};
    std::atomic<SHORT> instanceId_{0};
    const std::uint32_t highGuard_ = kGuardWord;
};

} // namespace vemo::component
