/*
 * Implements both halves of a call. ProxyManager hands out one interface proxy per iid and asks
 * the object through its Endpoint only about interfaces not already known. A generated proxy
 * method fills a ProxyCall's Writer; invoke sends it through the manager's endpoint and wraps the
 * reply in a Reader. On the object's side, runStub dispatches through the marshaller, turns
 * exceptions and decoding failures into HRESULTs, and captures the thread's error object, which
 * restoreErrorInfo reinstates on the caller's thread. The loopback endpoint joins both halves
 * within one process.
 */
#include "com/rpc/proxy.h"

#include <algorithm>

#include "com/error_info.h"

namespace vemo::com::rpc {

// ------------------------------------------------------------ ProxyManager

ComPtr<ProxyManager> ProxyManager::create(std::unique_ptr<Endpoint> endpoint, std::span<const IID> known)
{
    return ComPtr<ProxyManager>::adopt(new ProxyManager(std::move(endpoint), known));
}

ProxyManager::ProxyManager(std::unique_ptr<Endpoint> endpoint, std::span<const IID> known)
    : endpoint_(std::move(endpoint))
    , known_(known.begin(), known.end())
{
}

// The interface proxies go first: they may not outlive the way to the object.
ProxyManager::~ProxyManager()
{
    proxies_.clear();
}

ULONG ProxyManager::AddRef()
{
    // Relaxed ordering suffices for increments, because taking a reference requires already
    // holding one.
    return references_.fetch_add(1, std::memory_order_relaxed) + 1;
}

ULONG ProxyManager::Release()
{
    // acq_rel on the decrement makes other threads' earlier writes visible to the thread that
    // deletes.
    const ULONG left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
        delete this;
    }
    return left;
}

// Unlike AddRef, this never revives a manager whose count has reached zero. On failure
// compare_exchange_weak reloads current, so the loop retries with the fresh value. A count of 2
// becomes 3 and returns true; a count of 0 returns false without being touched.
bool ProxyManager::tryAddRef()
{
    ULONG current = references_.load(std::memory_order_relaxed);
    while (current != 0) {
        if (references_.compare_exchange_weak(current, current + 1, std::memory_order_relaxed)) {
            return true;
        }
    }
    return false;
}

HRESULT ProxyManager::QueryInterface(REFIID iid, void** out)
{
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = nullptr;
    // These two ids are answered by the manager itself, so IUnknown queried through any interface
    // proxy yields the same pointer, as identity comparison requires.
    if (iid == IID_IUnknown || iid == uuidOf<ProxyManager>()) {
        AddRef();
        *out = static_cast<IUnknown*>(this);
        return S_OK;
    }
    bool known;
    {
        std::lock_guard guard(mutex_);
        if (const auto found = proxies_.find(iid); found != proxies_.end()) {
            AddRef();
            *out = found->second->interfacePointer();
            return S_OK;
        }
        known = known_.count(iid) != 0;
    }
    // A missing marshaller fails before any remote question, since no proxy could be built anyway.
    const InterfaceMarshaller* marshaller = findMarshaller(iid);
    if (marshaller == nullptr) {
        return E_NOINTERFACE;
    }
    if (!known) {
        // Ask the object; no lock is held while the question travels.
        const HRESULT hr = endpoint_->queryInterface(iid);
        if (FAILED(hr)) {
            return hr;
        }
    }
    // The proxy is built with no lock held, and makeProxy receives the manager itself.
    std::unique_ptr<InterfaceProxyBase> made;
    try {
        made.reset(marshaller->makeProxy(*this));
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    std::lock_guard guard(mutex_);
    known_.insert(iid);
    // Another thread may have made it meanwhile; the first one stays.
    auto [entry, inserted] = proxies_.try_emplace(iid, std::move(made));
    // If another thread inserted first, made is destroyed at scope end and the existing proxy is
    // returned instead.
    AddRef();
    *out = entry->second->interfacePointer();
    return S_OK;
}

// --------------------------------------------------------------- ProxyCall

HRESULT ProxyCall::invoke()
{
    // A Writer failure means the call is never sent, and its reason is returned.
    if (FAILED(in_.status())) {
        return in_.status();
    }
    proxy_.manager().endpoint().call(proxy_.iid(), method_, in_, reply_);
    // A transport failure leaves out_ empty, so out() is usable only after invoke returned S_OK.
    if (FAILED(reply_.transport)) {
        return reply_.transport;
    }
    // The error object is reinstated only for a failed method result; runStub sends one only then.
    if (FAILED(reply_.result) && reply_.error) {
        restoreErrorInfo(*reply_.error);
    }
    // The Reader views reply_'s vectors, which live as long as this ProxyCall.
    out_.emplace(reply_.data, reply_.interfaces);
    return S_OK;
}

// ------------------------------------------------------------------- stubs

void restoreErrorInfo(const ErrorRecord& record)
{
    ComPtr<ICreateErrorInfo> created;
    // If no error object can be created, the record is dropped.
    if (FAILED(CreateErrorInfo(created.GetAddressOf()))) {
        return;
    }
    created->SetGUID(record.guid);
    created->SetSource(const_cast<char*>(record.source.c_str()));
    created->SetDescription(const_cast<char*>(record.description.c_str()));
    created->SetHelpFile(const_cast<char*>(record.helpFile.c_str()));
    created->SetHelpContext(record.helpContext);
    if (auto info = created.query<IErrorInfo>()) {
        SetErrorInfo(0, info.Get());
    }
}

namespace {

std::optional<ErrorRecord> takeErrorInfo()
{
    ComPtr<IErrorInfo> info;
    // GetErrorInfo also clears the thread's error object. Each string field stays empty when its
    // getter fails.
    if (GetErrorInfo(0, info.GetAddressOf()) != S_OK || !info) {
        return std::nullopt;
    }
    ErrorRecord record;
    info->GetGUID(&record.guid);
    Bstr text;
    if (SUCCEEDED(info->GetSource(text.put()))) {
        record.source = text.str();
    }
    if (SUCCEEDED(info->GetDescription(text.put()))) {
        record.description = text.str();
    }
    if (SUCCEEDED(info->GetHelpFile(text.put()))) {
        record.helpFile = text.str();
    }
    info->GetHelpContext(&record.helpContext);
    return record;
}

} // namespace

void runStub(const InterfaceMarshaller& marshaller, IUnknown* object, std::uint16_t method, Reader& in,
    StubResult& result)
{
    // An error object left on this thread by earlier work is not this call's.
    SetErrorInfo(0, nullptr);
    try {
        result.result = marshaller.dispatch(object, method, in, result.out);
    } catch (const std::bad_alloc&) {
        result.result = E_OUTOFMEMORY;
    } catch (...) {
        result.result = RPC_E_SERVERFAULT;
    }
    // Reader and Writer failures override whatever dispatch returned, the argument decoding
    // failure first. Malformed arguments therefore always report the Reader's reason.
    if (!in.ok()) {
        result.result = in.status();
    } else if (FAILED(result.out.status())) {
        result.result = result.out.status();
    }
    if (FAILED(result.result)) {
        // Nothing of a failed call travels back but its error object.
        result.out.bytes().clear();
        result.out.interfaces().clear();
        result.error = takeErrorInfo();
    } else {
        // A successful call clears any error object left behind, so none carries over to the next
        // call on this thread.
        SetErrorInfo(0, nullptr);
    }
}

// --------------------------------------------------------------- loopback

namespace {

class LoopbackEndpoint final : public Endpoint {
public:
    explicit LoopbackEndpoint(IUnknown* object)
        : object_(object)
    {
    }

    void call(const IID& iid, std::uint16_t method, Writer& in, Reply& reply) override
    {
        const InterfaceMarshaller* marshaller = findMarshaller(iid);
        ComPtr<IUnknown> target;
        // The target needs both a marshaller and a successful QueryInterface for iid; otherwise
        // the call fails as a transport error and has no result.
        if (marshaller == nullptr || FAILED(object_->QueryInterface(iid, target.ReleaseAndGetVoidAddressOf()))) {
            reply.transport = E_NOINTERFACE;
            return;
        }
        // Outgoing interface pointers pass as the same objects, with no capability conversion, and
        // the Reader finds them by index.
        std::vector<ComPtr<IUnknown>> passed;
        passed.reserve(in.interfaces().size());
        for (auto& item : in.interfaces()) {
            passed.push_back(item.pointer);
        }
        // The reader views in's bytes and passed, both of which stay alive until runStub returns.
        Reader reader(in.bytes(), passed);
        StubResult result;
        runStub(*marshaller, target.Get(), method, reader, result);
        reply.transport = S_OK;
        reply.result = result.result;
        reply.data = std::move(result.out.bytes());
        for (auto& item : result.out.interfaces()) {
            reply.interfaces.push_back(item.pointer);
        }
        reply.error = std::move(result.error);
    }

    HRESULT queryInterface(const IID& iid) override
    {
        ComPtr<IUnknown> target;
        return object_->QueryInterface(iid, target.ReleaseAndGetVoidAddressOf());
    }

private:
    ComPtr<IUnknown> object_;
};

} // namespace

ComPtr<IUnknown> makeLoopbackProxy(IUnknown* object, const IID& iid)
{
    // The requested iid is passed as known, so the first QueryInterface skips asking the object.
    // The result is null when QueryInterface fails, for example when no marshaller exists for iid.
    auto manager = ProxyManager::create(std::make_unique<LoopbackEndpoint>(object), std::span<const IID>(&iid, 1));
    ComPtr<IUnknown> result;
    manager->QueryInterface(iid, result.ReleaseAndGetVoidAddressOf());
    return result;
}

} // namespace vemo::com::rpc
