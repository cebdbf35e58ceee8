/*
 * Keeps the server's table of live components by short id, guarded by one mutex. Add and Remove
 * change the table and then, outside the lock, ask the server for
 * serverEventUpdateListActiveObjects, passing 0 from Add and 1 from Remove along with the id.
 * Lookups filter by the category each component reports at the time of the call. Enumerations copy
 * the matching items under the lock and build a snapshot enumerator after it, so callers walk a
 * fixed list. The helpers find, firstByPortId and matching read table_ unlocked, so their callers
 * must hold mutex_.
 */
#include "server/orvel_resources.h"

#include <vector>

#include "com/enumerator.h"
#include "interfaces/server_classes.h"
#include "server/orvel_server.h"

namespace vemo::server {
namespace {

// The category a component reports now; nullopt when it cannot be read.
std::optional<LONG> categoryOf(IOrvelComponent* component)
{
    // accNone is only a starting value: a null component or a failed read yields nullopt instead.
    enComponentCat category = accNone;
    if (component == nullptr || FAILED(component->get_ComponentCat(&category))) {
        return std::nullopt;
    }
    return static_cast<LONG>(category);
}

bool isCategory(IOrvelComponent* component, LONG wanted)
{
    const auto category = categoryOf(component);
    // A component whose category cannot be read matches no category.
    return category && *category == wanted;
}

// QueryInterface into a caller's pointer.
template <class I> HRESULT queryOut(IOrvelComponent* component, I** out)
{
    // On success the caller's pointer receives a reference added by QueryInterface.
    return component->QueryInterface(com::uuidOf<I>(), reinterpret_cast<void**>(out));
}

template <class I> using Items = std::vector<com::ComPtr<I>>;

template <class EnumInterface, class I> HRESULT handOut(Items<I> items, EnumInterface** out, SHORT* count)
{
    if (out == nullptr || count == nullptr) {
        return E_POINTER;
    }
    *count = static_cast<SHORT>(items.size());
    return com::makeSnapshotEnumerator<EnumInterface, I*, com::InterfaceCopy<I>>(std::move(items), out);
}

} // namespace

COrvelResources::COrvelResources(COrvelServer& server)
    : ServerComponent({&CLSID_OrvelResources, accServer}, "COrvelResources")
    , server_(server)
{
}

HRESULT COrvelResources::Add(RegistryEntry entry)
{
    // The id is read before entry is moved into the table, because the event after the lock still
    // needs it.
    const SHORT id = entry.id;
    {
        std::lock_guard guard(mutex_);
        // Ids are never given back, but after the counter wraps an id may
        // come round again: a live instance is never replaced.
        if (id < 1 || table_.contains(id)) {
            return E_FAIL;
        }
        table_.emplace(id, std::move(entry));
    }
    server_.RequestEvent(serverEventUpdateListActiveObjects, 0, id);
    return S_OK;
}

HRESULT COrvelResources::Stop()
{
    // Swapping leaves table_ empty at once, so lookups made during the release find nothing.
    ServerComponent::Stop();
    Table released;
    {
        std::lock_guard guard(mutex_);
        released.swap(table_);
    }
    // The components are released without their Stop, outside the lock.
    released.clear();
    return S_OK;
}

HRESULT COrvelResources::TimerProcedure(SHORT, LONG)
{
    return E_NOTIMPL;
}

com::ComPtr<IOrvelComponent> COrvelResources::find(SHORT id)
{
    // The caller must hold mutex_; an unknown id yields a null pointer.
    const auto found = table_.find(id);
    return found != table_.end() ? found->second.component : nullptr;
}

const RegistryEntry* COrvelResources::firstByPortId(LONG category, SHORT portId)
{
    for (const auto& [id, entry] : table_) {
        SHORT port = 0;
        // Returns the first entry met whose category equals the wanted one exactly and whose port
        // id reads as portId; an entry whose get_PortId fails is skipped.
        if (isCategory(entry.component.Get(), category) && SUCCEEDED(entry.component->get_PortId(&port))
            && port == portId) {
            return &entry;
        }
    }
    return nullptr;
}

std::vector<const RegistryEntry*> COrvelResources::matching(LONG type)
{
    std::vector<const RegistryEntry*> found;
    for (const auto& [id, entry] : table_) {
        const auto category = categoryOf(entry.component.Get());
        // type is tested as a bit mask: any shared bit matches, so a category of 4 matches a type
        // of 6 (4 & 6 = 4) but not a type of 3.
        if (category && (*category & type) != 0) {
            found.push_back(&entry);
        }
    }
    return found;
}

std::vector<com::ComPtr<IOrvelComponent>> COrvelResources::components(LONG type)
{
    // Only the pointers are copied under the lock; callers use them after it is released.
    std::lock_guard guard(mutex_);
    std::vector<com::ComPtr<IOrvelComponent>> found;
    for (const RegistryEntry* entry : matching(type)) {
        found.push_back(entry->component);
    }
    return found;
}

HRESULT COrvelResources::GetCategoryCount(enComponentCat Cat, SHORT* pNum)
{
    if (pNum == nullptr) {
        return E_POINTER;
    }
    std::lock_guard guard(mutex_);
    *pNum = static_cast<SHORT>(Cat == accAll ? table_.size() : matching(Cat).size());
    return S_OK;
}

HRESULT COrvelResources::GetActivePhoneCount(SHORT* nPhones)
{
    if (nPhones == nullptr) {
        return E_POINTER;
    }
    std::lock_guard guard(mutex_);
    SHORT ready = 0;
    for (const auto& [id, entry] : table_) {
        const auto category = categoryOf(entry.component.Get());
        // One unreadable category fails the whole count rather than skipping that entry.
        if (!category) {
            return E_FAIL;
        }
        com::ComPtr<IOrvelPhone> phone;
        enPhoneStatus status = phoneStatusNone;
        // Counted only when the entry reports the phone category, exposes IOrvelPhone and reports
        // phoneStatusReady.
        if (*category == accPhone && SUCCEEDED(entry.component.As(&phone)) && SUCCEEDED(phone->get_PhoneStatus(&status))
            && status == phoneStatusReady) {
            ++ready;
        }
    }
    *nPhones = ready;
    return S_OK;
}

template <class I, class EnumInterface>
HRESULT COrvelResources::handOutOf(LONG category, EnumInterface** out, SHORT* count)
{
    Items<I> items;
    {
        std::lock_guard guard(mutex_);
        for (const auto& [id, entry] : table_) {
            com::ComPtr<I> item;
            if (isCategory(entry.component.Get(), category) && SUCCEEDED(entry.component.As(&item))) {
                items.push_back(std::move(item));
            }
        }
    }
    // The enumerator and count are made after the lock is released, from the copied list.
    return handOut(std::move(items), out, count);
}

HRESULT COrvelResources::GetPhones(IEnumOrvelPhones** ppPhones, SHORT* pNumReturned)
{
    return handOutOf<IOrvelPhone>(accPhone, ppPhones, pNumReturned);
}

HRESULT COrvelResources::GetPorts(IEnumOrvelPorts** ppPorts, SHORT* pNumReturned)
{
    return handOutOf<IOrvelPort>(accPort, ppPorts, pNumReturned);
}

HRESULT COrvelResources::GetComponents(enComponentCat type, IEnumOrvelComponents** ppComp, SHORT* pNumReturned)
{
    Items<IOrvelComponent> components;
    {
        std::lock_guard guard(mutex_);
        for (const RegistryEntry* entry : matching(type)) {
            components.push_back(entry->component);
        }
    }
    return handOut(std::move(components), ppComp, pNumReturned);
}

HRESULT COrvelResources::GetHandles(enComponentCat type, IEnumOrvelHandles** ppHandles, SHORT* pNumReturned)
{
    if (ppHandles == nullptr || pNumReturned == nullptr) {
        return E_POINTER;
    }
    std::vector<SHORT> handles;
    {
        std::lock_guard guard(mutex_);
        // Only ids are collected, so the enumerator holds no component references.
        for (const RegistryEntry* entry : matching(type)) {
            handles.push_back(entry->id);
        }
    }
    *pNumReturned = static_cast<SHORT>(handles.size());
    return com::makeSnapshotEnumerator<IEnumOrvelHandles, SHORT, com::ValueCopy<SHORT>>(std::move(handles), ppHandles);
}

template <class I> HRESULT COrvelResources::byId(SHORT id, I** out)
{
    if (out == nullptr) {
        return E_POINTER;
    }
    std::lock_guard guard(mutex_);
    const auto component = find(id);
    // An unknown id gives E_FAIL; a component lacking the interface gives QueryInterface's
    // failure.
    return component ? queryOut(component.Get(), out) : E_FAIL;
}

template <class I> HRESULT COrvelResources::byPortId(LONG category, SHORT portId, I** out)
{
    if (out == nullptr) {
        return E_POINTER;
    }
    std::lock_guard guard(mutex_);
    const RegistryEntry* entry = firstByPortId(category, portId);
    return entry != nullptr ? queryOut(entry->component.Get(), out) : E_FAIL;
}

HRESULT COrvelResources::handleByPortId(LONG category, SHORT portId, SHORT* id)
{
    if (id == nullptr) {
        return E_POINTER;
    }
    std::lock_guard guard(mutex_);
    const RegistryEntry* entry = firstByPortId(category, portId);
    if (entry == nullptr) {
        return E_FAIL;
    }
    *id = entry->id;
    return S_OK;
}

template <class Out> HRESULT COrvelResources::askComponent(SHORT id, HRESULT (IOrvelComponent::*member)(Out), Out out)
{
    std::lock_guard guard(mutex_);
    const auto component = find(id);
    // The member is called while mutex_ is held, with out passed through unchecked; its result is
    // returned as is.
    return component ? (component.Get()->*member)(out) : E_FAIL;
}

HRESULT COrvelResources::GetPhone(SHORT hd, IOrvelPhone** pPhone)
{
    return byId(hd, pPhone);
}

HRESULT COrvelResources::GetPort(SHORT hd, IOrvelPort** pPort)
{
    return byId(hd, pPort);
}

HRESULT COrvelResources::GetComponent(SHORT hd, IOrvelComponent** pUnk)
{
    if (pUnk == nullptr) {
        return E_POINTER;
    }
    std::lock_guard guard(mutex_);
    auto component = find(hd);
    if (!component) {
        return E_FAIL;
    }
    *pUnk = component.Detach();
    return S_OK;
}

HRESULT COrvelResources::GetIOrvelPortConfig(IOrvelPortConfig** ppConf)
{
    if (ppConf == nullptr) {
        return E_POINTER;
    }
    return server_.portConfig(ppConf);
}

HRESULT COrvelResources::GetPhoneHandleByPortId(SHORT PortId, SHORT* ObjectId)
{
    return handleByPortId(accPhone, PortId, ObjectId);
}

HRESULT COrvelResources::GetPortHandleByPortId(SHORT PortId, SHORT* ObjectId)
{
    return handleByPortId(accPort, PortId, ObjectId);
}

HRESULT COrvelResources::GetPortId(SHORT ObjectId, SHORT* PortId)
{
    return askComponent(ObjectId, &IOrvelComponent::get_PortId, PortId);
}

HRESULT COrvelResources::GetClassId(SHORT ObjectId, GUID* ClassId)
{
    return askComponent(ObjectId, &IOrvelComponent::get_ClassId, ClassId);
}

HRESULT COrvelResources::GetClassName(SHORT ObjectId, BSTR* ClassName)
{
    return askComponent(ObjectId, &IOrvelComponent::get_ClassName, ClassName);
}

HRESULT COrvelResources::GetCategory(SHORT ObjectId, enComponentCat* Cat)
{
    return askComponent(ObjectId, &IOrvelComponent::get_ComponentCat, Cat);
}

HRESULT COrvelResources::GetEsnByPortId(SHORT PortId, ULONG* Esn)
{
    if (Esn == nullptr) {
        return E_POINTER;
    }
    com::ComPtr<IOrvelPhone> phone;
    // GetPhoneByPortId takes the lock itself, and get_Esn runs after that lock is released.
    const HRESULT hr = GetPhoneByPortId(PortId, phone.GetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    return phone->get_Esn(Esn);
}

HRESULT COrvelResources::GetPhoneByPortId(SHORT PortId, IOrvelPhone** pPhone)
{
    return byPortId(accPhone, PortId, pPhone);
}

HRESULT COrvelResources::GetPortByPortId(SHORT PortId, IOrvelPort** pVal)
{
    return byPortId(accPort, PortId, pVal);
}

HRESULT COrvelResources::GetPortIdFromEsn(ULONG Esn, SHORT* PortId)
{
    if (PortId == nullptr) {
        return E_POINTER;
    }
    std::lock_guard guard(mutex_);
    const RegistryEntry* latest = nullptr;
    for (const auto& [id, entry] : table_) {
        com::ComPtr<IOrvelPhone> phone;
        ULONG esn = 0;
        if (isCategory(entry.component.Get(), accPhone) && SUCCEEDED(entry.component.As(&phone))
            && SUCCEEDED(phone->get_Esn(&esn)) && esn == Esn) {
            // There is no break: every entry is checked and latest keeps the last match, so if two
            // phones report the same ESN, the one met later in the table wins.
            latest = &entry;
        }
    }
    if (latest == nullptr) {
        return E_FAIL;
    }
    // get_PortId runs while mutex_ is still held.
    return latest->component->get_PortId(PortId);
}

HRESULT COrvelResources::Remove(SHORT ObjectId, SHORT bCallStop)
{
    RegistryEntry entry;
    {
        std::lock_guard guard(mutex_);
        const auto found = table_.find(ObjectId);
        if (found == table_.end()) {
            return E_FAIL;
        }
        // Moving the entry out before erasing it keeps its component alive for Stop after the lock
        // is released.
        entry = std::move(found->second);
        table_.erase(found);
    }
    // Stopped and released outside the lock: a Stop may wait for a thread
    // of its own that calls the registry.
    HRESULT hr = S_OK;
    if (bCallStop != 0) {
        // An exception from Stop is swallowed and hr stays S_OK, so the component is still
        // released and the removal reported.
        try {
            hr = entry.component->Stop();
        } catch (...) {
        }
    }
    entry.component.Reset();
    // Reported even when Stop failed, since the id is already gone from the table.
    server_.RequestEvent(serverEventUpdateListActiveObjects, 1, ObjectId);
    return hr;
}

} // namespace vemo::server
