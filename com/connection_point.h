// Connection points: how an object calls back the sinks its clients hand
// it. ConnectionPoint<Sink> is a member of the source object; the object
// derives from ConnectionPointContainer and registers its points.
//
//   class CServer : public ComObjectRoot, public IOrvelServer, public ConnectionPointContainer {
//   public:
//       ConnectionPoint<IOrvelServerEvents> serverEvents{*this};
//       CServer() { addConnectionPoint(serverEvents); }
//       using InterfaceMap = vemo::com::InterfaceMap<Entry<IOrvelServer>,
//           Entry<IConnectionPointContainer>>;
//       void raise(...) {
//           serverEvents.forEachSink([&](IOrvelServerEvents* sink) { sink->ServerEvent(...); });
//       }
//   };
//
// Delivery works on a snapshot of the connections taken under the point's
// lock; the sinks are called, and references to them dropped, outside it.
// So a sink may advise or unadvise (itself included) while it is called,
// and a sink its owner releases during a delivery lives until that call
// returns. Every member may be called on any thread.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "com/enumerator.h"
#include "com/object.h"

struct IConnectionPointContainer;

struct CONNECTDATA {
    IUnknown* pUnk;
    DWORD dwCookie;
};
using LPCONNECTDATA = CONNECTDATA*;

struct IEnumConnections : vemo::com::EnumInterface<CONNECTDATA, IEnumConnections> {
protected:
    ~IEnumConnections() = default;
};
VEMO_DEFINE_IID(IEnumConnections, "B196B287-BAB4-101A-B69C-00AA00341D07");

struct IConnectionPoint : IUnknown {
    virtual HRESULT GetConnectionInterface(IID* pIID) = 0;
    virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** ppCPC) = 0;
    virtual HRESULT Advise(IUnknown* pUnkSink, DWORD* pdwCookie) = 0;
    virtual HRESULT Unadvise(DWORD dwCookie) = 0;
    virtual HRESULT EnumConnections(IEnumConnections** ppEnum) = 0;

protected:
    ~IConnectionPoint() = default;
};
VEMO_DEFINE_IID(IConnectionPoint, "B196B286-BAB4-101A-B69C-00AA00341D07");

struct IEnumConnectionPoints : vemo::com::EnumInterface<IConnectionPoint*, IEnumConnectionPoints> {
protected:
    ~IEnumConnectionPoints() = default;
};
VEMO_DEFINE_IID(IEnumConnectionPoints, "B196B285-BAB4-101A-B69C-00AA00341D07");

struct IConnectionPointContainer : IUnknown {
    virtual HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) = 0;
    virtual HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) = 0;

protected:
    ~IConnectionPointContainer() = default;
};
VEMO_DEFINE_IID(IConnectionPointContainer, "B196B284-BAB4-101A-B69C-00AA00341D07");

namespace vemo::com {

// What a connection point keeps of one advised sink.
struct Connection {
    DWORD cookie;
    ComPtr<IUnknown> sink; // the sink's connection interface, as IUnknown
};
using Connections = std::vector<Connection>;

// The untyped part of a connection point: the connection list, cookies
// and IConnectionPoint. Its references are the owning object's, so the
// owner lives while a client holds the point.
class ConnectionPointBase : public IConnectionPoint {
public:
    ConnectionPointBase(ComObjectRoot& owner, const IID& sinkIid)
        : owner_(owner)
        , sinkIid_(sinkIid)
    {
    }
    ConnectionPointBase(const ConnectionPointBase&) = delete;
    ConnectionPointBase& operator=(const ConnectionPointBase&) = delete;

    const IID& sinkIid() const { return sinkIid_; }
    // The connections as they are now; the snapshot holds a reference to
    // every sink in it until it is dropped.
    std::shared_ptr<const Connections> snapshot() const;
    std::size_t connectionCount() const;
    // Drops every connection (when the source shuts down); the sinks are
    // released outside the lock.
    void unadviseAll();

    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT GetConnectionInterface(IID* iid) override;
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) override;
    HRESULT Advise(IUnknown* sink, DWORD* cookie) override;
    HRESULT Unadvise(DWORD cookie) override;
    HRESULT EnumConnections(IEnumConnections** connections) override;

protected:
    ~ConnectionPointBase() = default;

private:
    ComObjectRoot& owner_;
    const IID& sinkIid_;
    mutable std::mutex mutex_;
    std::shared_ptr<const Connections> connections_;
    DWORD lastCookie_ = 0;
};

// A connection point for sinks of interface Sink.
template <class Sink> class ConnectionPoint final : public ConnectionPointBase {
public:
    explicit ConnectionPoint(ComObjectRoot& owner)
        : ConnectionPointBase(owner, uuidOf<Sink>())
    {
    }

    // Calls `deliver(Sink*)` for every sink advised when it starts.
    template <class Deliver> void forEachSink(Deliver&& deliver) const
    {
        const auto connections = snapshot();
        for (const auto& connection : *connections) {
            deliver(static_cast<Sink*>(connection.sink.Get()));
        }
    }
    // The same with each connection's cookie, so that a caller can drop a
    // sink whose client has gone.
    template <class Deliver> void forEachConnection(Deliver&& deliver) const
    {
        const auto connections = snapshot();
        for (const auto& connection : *connections) {
            deliver(connection.cookie, static_cast<Sink*>(connection.sink.Get()));
        }
    }
};

// IConnectionPointContainer over the points an object registers (in the
// order registered). The points are members of the same object.
class ConnectionPointContainer : public IConnectionPointContainer {
public:
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) override;
    HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) override;

protected:
    ConnectionPointContainer() = default;
    ~ConnectionPointContainer() = default;
    // Call from the constructor, before the object is handed out.
    void addConnectionPoint(ConnectionPointBase& point) { points_.push_back(&point); }

private:
    std::vector<ConnectionPointBase*> points_;
};

// The point `source` offers for `iid`; a failing QueryInterface's or
// FindConnectionPoint's HRESULT, and `point` empty, otherwise.
template <class T> HRESULT findConnectionPoint(const ComPtr<T>& source, REFIID iid, ComPtr<IConnectionPoint>& point)
{
    point.Reset();
    ComPtr<IConnectionPointContainer> container;
    const HRESULT hr = source.As(&container);
    return FAILED(hr) ? hr : container->FindConnectionPoint(iid, point.GetAddressOf());
}

} // namespace vemo::com
