// Proxies: how an object of another process looks in this one.
//
// A ProxyManager is the remote object's identity here (its IUnknown); it
// owns the way to the object (an Endpoint) and one interface proxy per
// interface asked for, made by the generated code of that interface's
// marshaller. Interface proxies share the manager's reference count, so
// QueryInterface, AddRef and Release behave as on one object. The manager
// is free-threaded; every proxy method blocks its caller until the reply.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "com/dispatch.h"
#include "com/rpc/marshal.h"

namespace vemo::com::rpc {

class ProxyManager;
class InterfaceProxyBase;

// The generated code of one interface: how to make its proxy and how to
// run a call on an object that has it. Tables of these end with a null iid.
struct InterfaceMarshaller {
    const IID* iid;
    const char* name;
    std::uint16_t methodCount; // vtable slots, IUnknown's included
    InterfaceProxyBase* (*makeProxy)(ProxyManager& manager);
    // Decodes the arguments, calls `object` (which has the interface) and
    // encodes the results; the method's HRESULT, or why it was not called
    // (then `in` has failed).
    HRESULT (*dispatch)(IUnknown* object, std::uint16_t method, Reader& in, Writer& out);
};

// The error object that traveled with a failed call.
struct ErrorRecord {
    GUID guid{};
    std::string source;
    std::string description;
    std::string helpFile;
    DWORD helpContext = 0;
};

// What came back from a call.
struct Reply {
    // S_OK when the call reached the object and its answer came back;
    // otherwise why not (RPC_E_DISCONNECTED, RPC_E_TIMEOUT...).
    HRESULT transport = S_OK;
    HRESULT result = S_OK;
    std::vector<BYTE> data;
    std::vector<ComPtr<IUnknown>> interfaces;
    std::optional<ErrorRecord> error;
};

// Where a proxy's calls go. Implementations are free-threaded.
class Endpoint {
public:
    virtual ~Endpoint() = default;
    // Sends one call and waits for its reply.
    virtual void call(const IID& iid, std::uint16_t method, Writer& in, Reply& reply) = 0;
    // Whether the object offers `iid` (S_OK), or why not.
    virtual HRESULT queryInterface(const IID& iid) = 0;
};

// Answered only by ProxyManager: lets the transport tell its own proxies
// from other objects.
VEMO_DEFINE_IID(ProxyManager, "5E1B8A0C-7D2F-4C61-9E37-2A4F0B6C8D19");

class ProxyManager final : public IUnknown {
public:
    // A new manager with one reference; `known` lists interfaces the object
    // is known to offer, which need no question to it.
    static ComPtr<ProxyManager> create(std::unique_ptr<Endpoint> endpoint, std::span<const IID> known);

    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override;
    ULONG Release() override;
    // Adds a reference unless the last one is already gone (for tables that
    // keep managers without owning them).
    bool tryAddRef();

    Endpoint& endpoint() { return *endpoint_; }

private:
    ProxyManager(std::unique_ptr<Endpoint> endpoint, std::span<const IID> known);
    ~ProxyManager();

    std::atomic<ULONG> references_{1};
    std::unique_ptr<Endpoint> endpoint_;
    std::mutex mutex_;
    std::unordered_map<IID, std::unique_ptr<InterfaceProxyBase>> proxies_;
    std::unordered_set<IID> known_;
};

class InterfaceProxyBase {
public:
    InterfaceProxyBase(ProxyManager& manager, const IID& iid)
        : manager_(manager)
        , iid_(iid)
    {
    }
    InterfaceProxyBase(const InterfaceProxyBase&) = delete;
    InterfaceProxyBase& operator=(const InterfaceProxyBase&) = delete;
    virtual ~InterfaceProxyBase() = default;

    // This proxy as the interface it stands for.
    virtual IUnknown* interfacePointer() = 0;
    ProxyManager& manager() const { return manager_; }
    const IID& iid() const { return iid_; }

private:
    ProxyManager& manager_;
    const IID& iid_;
};

template <class I> class InterfaceProxy : public I, public InterfaceProxyBase {
public:
    InterfaceProxy(ProxyManager& manager, const IID& iid)
        : InterfaceProxyBase(manager, iid)
    {
    }
    HRESULT QueryInterface(REFIID iid, void** out) override { return manager().QueryInterface(iid, out); }
    ULONG AddRef() override { return manager().AddRef(); }
    ULONG Release() override { return manager().Release(); }
    IUnknown* interfacePointer() override { return static_cast<I*>(this); }
};

// The IDispatch members of a dual interface's proxy: late binding does not
// cross processes (there is no type information), the vtable part does.
#define VEMO_RPC_DISPATCH_PROXY_METHODS                                                                                \
    HRESULT GetTypeInfoCount(UINT* pctinfo) override                                                                   \
    {                                                                                                                  \
        if (pctinfo == nullptr) {                                                                                      \
            return E_POINTER;                                                                                          \
        }                                                                                                              \
        *pctinfo = 0;                                                                                                  \
        return S_OK;                                                                                                   \
    }                                                                                                                  \
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) override                                                      \
    {                                                                                                                  \
        if (ppTInfo != nullptr) {                                                                                      \
            *ppTInfo = nullptr;                                                                                        \
        }                                                                                                              \
        return E_NOTIMPL;                                                                                              \
    }                                                                                                                  \
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override                                             \
    {                                                                                                                  \
        return E_NOTIMPL;                                                                                              \
    }                                                                                                                  \
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override                      \
    {                                                                                                                  \
        return E_NOTIMPL;                                                                                              \
    }

// One outgoing call of a generated proxy method.
class ProxyCall {
public:
    ProxyCall(InterfaceProxyBase& proxy, std::uint16_t method)
        : proxy_(proxy)
        , method_(method)
    {
    }
    ProxyCall(const ProxyCall&) = delete;
    ProxyCall& operator=(const ProxyCall&) = delete;

    Writer& in() { return in_; }
    // Sends the call and waits: S_OK when the reply came (the method's own
    // HRESULT is result()), else why there is none.
    HRESULT invoke();
    HRESULT result() const { return reply_.result; }
    Reader& out() { return *out_; }

private:
    InterfaceProxyBase& proxy_;
    std::uint16_t method_;
    Writer in_;
    Reply reply_;
    std::optional<Reader> out_;
};

// ------------------------------------------------------------------ stubs

// The marshaller of an interface: the standard ones, those registered with
// registerMarshallers, else the proxy/stub module the settings store names
// for it (HKEY_CLASSES_ROOT\Interface\{iid}\ProxyStubClsid32), loaded once.
// Null when none is known.
const InterfaceMarshaller* findMarshaller(const IID& iid);
// Makes a table's interfaces known in this process (a program that links
// its proxy/stub code itself).
void registerMarshallers(const InterfaceMarshaller* table);

// Runs one call on `object`, which offers the marshaller's interface: the
// result (a decoding failure when the arguments were malformed), the
// encoded [out] values and the error object of a failure.
struct StubResult {
    HRESULT result = S_OK;
    Writer out;
    std::optional<ErrorRecord> error;
};
void runStub(const InterfaceMarshaller& marshaller, IUnknown* object, std::uint16_t method, Reader& in,
    StubResult& result);

// Makes `record` the calling thread's error object.
void restoreErrorInfo(const ErrorRecord& record);

// A proxy whose calls run the stub of `object` in this process, through
// the whole marshalling path (the marshalling tests and the fuzz target).
ComPtr<IUnknown> makeLoopbackProxy(IUnknown* object, const IID& iid);

} // namespace vemo::com::rpc
