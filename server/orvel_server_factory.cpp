#include "server/orvel_server_factory.h"

#include <algorithm>
#include <vector>

#include "com/activation.h"
#include "com/class_store.h"
#include "com/registration.h"
#include "interfaces/orvel_download.h"
#include "interfaces/server_classes.h"
#include "platform/tick.h"
#include "component/component_category.h"
#include "server/orvel_resources.h"
#include "server/orvel_server.h"
#include "server/server_trace.h"

namespace vemo::server {
namespace {

// Component threads that outlived a stop's bound: never joined, they end
// on their own or with the process.
struct LeftThreads {
    std::mutex mutex;
    std::list<std::unique_ptr<platform::Thread>> threads;
};

LeftThreads& leftThreads()
{
    static auto* const instance = new LeftThreads; // threads may still run while the process ends
    return *instance;
}

void leave(std::list<std::unique_ptr<platform::Thread>>& threads)
{
    LeftThreads& left = leftThreads();
    std::lock_guard guard(left.mutex);
    std::erase_if(left.threads, [](const auto& thread) { return thread->finished(); });
    left.threads.splice(left.threads.end(), threads);
}

} // namespace

COrvelServerFactory::COrvelServerFactory(COrvelServer& server)
    : ServerComponent({&CLSID_OrvelServerFactory, accServer}, "COrvelServerFactory")
    , server_(server)
{
}

void COrvelServerFactory::FinalRelease()
{
    // A running thread holds the factory, so those still listed have let it
    // go and are ending; the last one may be this very thread, which cannot
    // wait for itself.
    std::list<std::unique_ptr<platform::Thread>> threads;
    {
        std::lock_guard guard(threadsMutex_);
        threads.swap(threads_);
    }
    std::list<std::unique_ptr<platform::Thread>> self;
    for (auto it = threads.begin(); it != threads.end();) {
        if ((*it)->id() == GetCurrentThreadId()) {
            auto next = std::next(it);
            self.splice(self.end(), threads, it);
            it = next;
        } else {
            ++it;
        }
    }
    leave(self);
    threads.clear(); // joins the others
    ServerComponent::FinalRelease();
}

SHORT COrvelServerFactory::NextInstanceId()
{
    return nextInstanceId_.fetch_add(1);
}

SHORT COrvelServerFactory::NextPortId()
{
    return nextPortId_.fetch_add(1);
}

HRESULT COrvelServerFactory::CreateComponentObject(REFCLSID clsid, IOrvelComponent** component)
{
    *component = nullptr;
    HRESULT hr = E_FAIL;
    try {
        // Only what the machine's registration marks as a server component
        // is loaded, so a client cannot make the server load any class.
        if (!com::classImplementsCategory(clsid, component::CATID_OrvelServerComponent)) {
            hr = com::class_store::inprocServerOf(clsid) ? E_ACCESSDENIED : REGDB_E_CLASSNOTREG;
        } else {
            hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IOrvelComponent,
                reinterpret_cast<void**>(component));
        }
    } catch (...) {
        TraceCode(kTraceCreateException);
        return E_FAIL;
    }
    if (SUCCEEDED(hr) && *component != nullptr) {
        return S_OK;
    }
    TraceCode(kTraceCreateFailed);
    if (hr == E_NOINTERFACE) {
        TraceMessage("   class doesn't support IOrvelComponent");
    } else if (hr == CLASS_E_NOAGGREGATION) {
        TraceMessage("   class doesn't support aggregation");
    } else if (hr == REGDB_E_CLASSNOTREG) {
        TraceMessage("   class not registered");
    }
    return E_FAIL;
}

HRESULT COrvelServerFactory::CreateComponent(BSTR ClassName, SHORT PortId, SHORT* pObjectId, IOrvelComponent** pComp)
{
    if (pObjectId == nullptr || pComp == nullptr) {
        return E_POINTER;
    }
    CLSID clsid{};
    if (FAILED(CLSIDFromProgID(ClassName, &clsid))) {
        TraceCode(kTraceProgIdUnknown);
        clsid = CLSID{};
    }
    com::ComPtr<IOrvelComponent> component;
    if (FAILED(CreateComponentObject(clsid, component.GetAddressOf()))) {
        *pComp = nullptr;
        return E_FAIL;
    }
    component->put_Server(server_.addRefServer());
    component->put_PortId(PortId);
    const HRESULT started = component->Start();
    if (FAILED(started)) {
        *pComp = nullptr;
        return started;
    }
    if (FAILED(RegisterComponentInstance(component.Get(), pObjectId))) {
        // Never listed (the id counter has wrapped into ids the registry
        // refuses): nobody could find, remove or give it threads.
        component->Stop();
        *pComp = nullptr;
        return E_FAIL;
    }
    *pComp = component.Detach();
    return started;
}

HRESULT COrvelServerFactory::GetComponent(SHORT ObjectId, IOrvelComponent** pComp)
{
    const auto resources = server_.resources();
    return resources ? resources->GetComponent(ObjectId, pComp) : E_FAIL;
}

HRESULT COrvelServerFactory::RemoveComponent(SHORT ObjectId)
{
    const auto resources = server_.resources();
    return resources ? resources->Remove(ObjectId, 1) : E_FAIL;
}

HRESULT COrvelServerFactory::RegisterComponentInstance(IOrvelComponent* component, SHORT* id)
{
    enComponentCat category = accNone;
    com::Bstr name;
    component->get_ComponentCat(&category);
    component->get_Name(name.put());
    const SHORT instanceId = NextInstanceId();
    *id = instanceId;
    TraceMessage("    InstId = %li", static_cast<long>(instanceId));
    const auto resources = server_.resources();
    if (!resources) {
        return E_FAIL;
    }
    RegistryEntry entry;
    entry.id = instanceId;
    entry.name = name.get() != nullptr ? std::move(name) : com::Bstr("");
    entry.category = category;
    entry.component = component;
    const HRESULT hr = resources->Add(std::move(entry));
    if (FAILED(hr)) {
        return hr;
    }
    component->put_InstanceId(instanceId);
    return S_OK;
}

HRESULT COrvelServerFactory::ThreadStart(SHORT instanceId, SHORT index)
{
    std::list<std::unique_ptr<platform::Thread>> ended;
    std::lock_guard guard(threadsMutex_);
    if (threadsEnded_) {
        return E_FAIL; // the server stops
    }
    for (auto it = threads_.begin(); it != threads_.end();) {
        auto next = std::next(it);
        if ((*it)->finished()) {
            ended.splice(ended.end(), threads_, it);
        }
        it = next;
    }
    try {
        ++running_[instanceId];
        // The thread holds the factory and the server while it runs: a stop
        // whose bound it outlives releases neither under it.
        com::ComPtr<IOrvelServerFactory> self(static_cast<IOrvelServerFactory*>(this));
        com::ComPtr<IOrvelServer> server;
        server.Attach(server_.addRefServer());
        threads_.push_back(std::make_unique<platform::Thread>("component",
            [this, self = std::move(self), server = std::move(server), instanceId, index]() mutable {
                const auto keepFactory = std::move(self);
                const auto keepServer = std::move(server);
                return runComponentThread(instanceId, index);
            }));
    } catch (...) {
        if (--running_[instanceId] == 0) {
            running_.erase(instanceId);
        }
        return E_FAIL;
    }
    return S_OK;
}

DWORD COrvelServerFactory::runComponentThread(SHORT instanceId, SHORT index)
{
    TraceMessage("    thread %lu has started", static_cast<unsigned long>(GetCurrentThreadId()));
    {
        // The thread holds its own reference while the procedure runs, so
        // a removal meanwhile releases the component when it returns.
        com::ComPtr<IOrvelComponent> component;
        if (SUCCEEDED(GetComponent(instanceId, component.GetAddressOf())) && component
            && awaitAbortsOnPort(*component, instanceId)) {
            component->ThreadProcedure(index);
        }
    }
    threadEnded(instanceId);
    TraceMessage("    freeing thread %lu", static_cast<unsigned long>(GetCurrentThreadId()));
    return 0;
}

void COrvelServerFactory::threadEnded(SHORT instanceId)
{
    bool remove = false;
    bool idle = false;
    {
        std::lock_guard guard(threadsMutex_);
        if (--running_[instanceId] <= 0) {
            running_.erase(instanceId);
            remove = orphans_.erase(instanceId) != 0;
            if (aborting_.erase(instanceId) != 0) {
                abortsEnded_.notify_all();
            }
        }
        idle = running_.empty();
    }
    if (remove) {
        RemoveComponent(instanceId);
    }
    if (idle) {
        server_.operationsEnded();
    }
}

bool COrvelServerFactory::awaitAbortsOnPort(IOrvelComponent& component, SHORT instanceId)
{
    SHORT port = 0;
    if (FAILED(component.get_PortId(&port))) {
        return true;
    }
    const auto ended = [&] {
        return threadsEnded_ || std::none_of(aborting_.begin(), aborting_.end(), [&](const auto& entry) {
            return entry.first != instanceId && entry.second == port;
        });
    };
    const auto thread = static_cast<unsigned long>(GetCurrentThreadId());
    std::unique_lock guard(threadsMutex_);
    if (aborting_.contains(instanceId)) {
        return false; // its client went before its operation began
    }
    if (ended()) {
        return !threadsEnded_;
    }
    guard.unlock();
    TraceMessage("    thread %lu waits for the aborted operations on its port", thread);
    guard.lock();
    const bool inTime = abortsEnded_.wait_for(guard, server_.options().orphanEndBound, ended);
    const bool stopping = threadsEnded_;
    // Its own client may have gone while it waited: its operation is
    // aborted then and never begins.
    const bool orphaned = aborting_.contains(instanceId);
    guard.unlock();
    if (orphaned) {
        TraceMessage("    thread %lu runs nothing: its client has gone", thread);
        return false;
    }
    if (!inTime) {
        // The phone may still be held: the operation meets that itself.
        TraceMessage("    thread %lu goes on after the bound", thread);
    }
    return !stopping;
}

bool COrvelServerFactory::threadsRunning()
{
    std::lock_guard guard(threadsMutex_);
    return !running_.empty();
}

// Joins the threads of `waiting` within `bound`; those still running stay
// in it.
bool COrvelServerFactory::joinWithin(std::list<std::unique_ptr<platform::Thread>>& waiting,
    platform::Milliseconds bound)
{
    const platform::Deadline deadline(bound);
    bool all = true;
    for (auto& thread : waiting) {
        // A stop that runs on a component thread cannot wait for itself.
        if (thread->id() != GetCurrentThreadId()) {
            all = thread->join(deadline.remaining()) && all;
        }
    }
    std::erase_if(waiting, [](const auto& thread) { return thread->finished(); });
    return all && waiting.empty();
}

bool COrvelServerFactory::waitForThreads(platform::Milliseconds bound)
{
    std::list<std::unique_ptr<platform::Thread>> waiting;
    {
        std::lock_guard guard(threadsMutex_);
        waiting.splice(waiting.end(), threads_);
    }
    const bool all = joinWithin(waiting, bound);
    std::lock_guard guard(threadsMutex_);
    threads_.splice(threads_.end(), waiting);
    return all;
}

bool COrvelServerFactory::endThreads(platform::Milliseconds bound)
{
    std::list<std::unique_ptr<platform::Thread>> waiting;
    {
        std::lock_guard guard(threadsMutex_);
        threadsEnded_ = true;
        waiting.splice(waiting.end(), threads_);
    }
    abortsEnded_.notify_all(); // a thread waiting for aborts runs nothing now
    return joinOrLeave(waiting, bound);
}

bool COrvelServerFactory::joinOrLeave(std::list<std::unique_ptr<platform::Thread>>& threads,
    platform::Milliseconds bound)
{
    const bool all = joinWithin(threads, bound);
    if (!threads.empty()) {
        TraceMessage("    %zu thread(s) still running left to the process's end", threads.size());
        leave(threads);
    }
    return all;
}

std::size_t COrvelServerFactory::threadsLeftRunning()
{
    LeftThreads& left = leftThreads();
    std::lock_guard guard(left.mutex);
    return static_cast<std::size_t>(std::count_if(left.threads.begin(), left.threads.end(),
        [](const auto& thread) { return !thread->finished(); }));
}

void COrvelServerFactory::noteCreator(SHORT instanceId, std::uint64_t connection)
{
    std::lock_guard guard(threadsMutex_);
    creators_[instanceId] = connection;
}

void COrvelServerFactory::dropConnection(std::uint64_t connection)
{
    std::vector<SHORT> created;
    {
        std::lock_guard guard(threadsMutex_);
        for (auto it = creators_.begin(); it != creators_.end();) {
            if (it->second == connection) {
                created.push_back(it->first);
                it = creators_.erase(it);
            } else {
                ++it;
            }
        }
    }
    std::vector<SHORT> idle;
    std::vector<com::ComPtr<IOrvelComponent>> busy;
    for (const SHORT id : created) {
        com::ComPtr<IOrvelComponent> component;
        SHORT port = 0;
        if (FAILED(GetComponent(id, component.GetAddressOf())) || !component || FAILED(component->get_PortId(&port))) {
            idle.push_back(id); // gone already: nothing runs
            continue;
        }
        com::ComPtr<IOrvelDownloadAgent> agent;
        const bool abortable = SUCCEEDED(component.As(&agent)) && agent;
        std::lock_guard guard(threadsMutex_);
        if (!running_.contains(id)) {
            idle.push_back(id);
            continue;
        }
        // A busy component ends its operation before it goes; a download
        // agent is asked to abort, and the port's next operation waits for
        // that (awaitAbortsOnPort). Any other component finishes its run.
        orphans_.insert(id);
        if (abortable && !threadsEnded_) {
            aborting_[id] = port;
            busy.push_back(std::move(component));
        }
    }
    for (const SHORT id : idle) {
        RemoveComponent(id);
    }
    for (auto& component : busy) {
        auto abort = startAbort(std::move(component));
        if (abort) {
            std::lock_guard guard(threadsMutex_);
            threads_.push_back(std::move(abort));
        }
    }
}

std::unique_ptr<platform::Thread> COrvelServerFactory::startAbort(com::ComPtr<IOrvelComponent> component)
{
    com::ComPtr<IOrvelDownloadAgent> agent;
    if (!component || FAILED(component.As(&agent)) || !agent) {
        return nullptr;
    }
    try {
        return std::make_unique<platform::Thread>("abort", [agent = std::move(agent)]() mutable {
            const auto held = std::move(agent);
            held->Abort();
            return DWORD{0};
        });
    } catch (...) {
        return nullptr; // the operation then ends on its own
    }
}

} // namespace vemo::server
