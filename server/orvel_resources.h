// COrvelResources: the server's table of live instances (the components
// the factory created and started, and the registered client records),
// with counts, lists, lookups and removal. One recursive lock serialises
// every member; server events are raised after it is released, and a
// removed component is stopped and released outside it, so a Stop that
// waits for a thread that uses the registry cannot deadlock. Calls come
// from any thread.
#pragma once

#include <map>
#include <mutex>
#include <vector>

#include "com/bstr.h"
#include "interfaces/orvel_server.h"
#include "server/server_component.h"

namespace vemo::server {

class COrvelServer;

// One live instance as the registry keeps it.
struct RegistryEntry {
    SHORT id = -1;
    com::Bstr name{""};
    LONG category = 0;
    com::ComPtr<IOrvelComponent> component;
};

class COrvelResources : public ServerComponent, public IOrvelResources {
public:
    using InterfaceMap =
        com::InterfaceMap<com::Entry<IOrvelResources>, com::Entry<IOrvelComponent>, com::Entry<IThreadDebug>>;

    // `server` owns the registry and outlives it.
    explicit COrvelResources(COrvelServer& server);

    // Lists `entry` under its id (E_FAIL for an id below 1 or one already
    // listed) and raises serverEventUpdateListActiveObjects (0, id).
    HRESULT Add(RegistryEntry entry);

    // The components listed under a category that shares a bit with
    // `type`, each with a reference held.
    std::vector<com::ComPtr<IOrvelComponent>> components(LONG type);

    // Releases every listed component, without its Stop.
    HRESULT Stop() override;
    HRESULT TimerProcedure(SHORT TimerIndex, LONG TimeSinceLastCall) override;

    HRESULT GetCategoryCount(enComponentCat Cat, SHORT* pNum) override;
    HRESULT GetActivePhoneCount(SHORT* nPhones) override;
    HRESULT GetPhones(IEnumOrvelPhones** ppPhones, SHORT* pNumReturned) override;
    HRESULT GetPorts(IEnumOrvelPorts** ppPorts, SHORT* pNumReturned) override;
    HRESULT GetComponents(enComponentCat type, IEnumOrvelComponents** ppComp, SHORT* pNumReturned) override;
    HRESULT GetHandles(enComponentCat type, IEnumOrvelHandles** ppHandles, SHORT* pNumReturned) override;
    HRESULT GetPhone(SHORT hd, IOrvelPhone** pPhone) override;
    HRESULT GetPort(SHORT hd, IOrvelPort** pPort) override;
    HRESULT GetComponent(SHORT hd, IOrvelComponent** pUnk) override;
    HRESULT GetIOrvelPortConfig(IOrvelPortConfig** ppConf) override;
    HRESULT GetPhoneHandleByPortId(SHORT PortId, SHORT* ObjectId) override;
    HRESULT GetPortHandleByPortId(SHORT PortId, SHORT* ObjectId) override;
    HRESULT GetPortId(SHORT ObjectId, SHORT* PortId) override;
    HRESULT GetClassId(SHORT ObjectId, GUID* ClassId) override;
    HRESULT GetClassName(SHORT ObjectId, BSTR* ClassName) override;
    HRESULT GetCategory(SHORT ObjectId, enComponentCat* Cat) override;
    HRESULT GetEsnByPortId(SHORT PortId, ULONG* Esn) override;
    HRESULT GetPhoneByPortId(SHORT PortId, IOrvelPhone** pPhone) override;
    HRESULT GetPortByPortId(SHORT PortId, IOrvelPort** pVal) override;
    HRESULT GetPortIdFromEsn(ULONG Esn, SHORT* PortId) override;
    HRESULT Remove(SHORT ObjectId, SHORT bCallStop) override;

protected:
    std::string componentName() override { return "OrvelResources"; }

private:
    using Table = std::map<SHORT, RegistryEntry>;
    // The component of `id` with a reference added, or null; under the lock.
    com::ComPtr<IOrvelComponent> find(SHORT id);
    // The first entry (ascending id) of category `category` serving `portId`.
    const RegistryEntry* firstByPortId(LONG category, SHORT portId);
    // Lookups by instance id and by port id (category accPhone or accPort).
    template <class I> HRESULT byId(SHORT id, I** out);
    template <class I> HRESULT byPortId(LONG category, SHORT portId, I** out);
    HRESULT handleByPortId(LONG category, SHORT portId, SHORT* id);
    // A member of the component of `id`: its own result, E_FAIL when not listed.
    template <class Out> HRESULT askComponent(SHORT id, HRESULT (IOrvelComponent::*member)(Out), Out out);
    // The components of every entry whose category shares a bit with `type`.
    std::vector<const RegistryEntry*> matching(LONG type);
    // A snapshot enumerator of the entries of exactly `category` that offer I.
    template <class I, class EnumInterface> HRESULT handOutOf(LONG category, EnumInterface** out, SHORT* count);

    COrvelServer& server_;
    std::recursive_mutex mutex_;
    Table table_;
};

} // namespace vemo::server
