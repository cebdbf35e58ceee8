/*
 * Implements connection points and their container. Each point keeps its sinks in an immutable
 * shared list. Advise and Unadvise replace that list whole, under the mutex, so snapshot can hand
 * the current list to deliveries and enumerators without holding the lock while sink code runs.
 * AddRef and Release forward to the owning object, so a point has no count of its own. The
 * container finds a point by its sink IID among the registered ones.
 */
#include "com/connection_point.h"

#include <algorithm>

#include "com/out_value.h"

namespace vemo::com {
namespace {

// The copy policy for the connections enumerator: each CONNECTDATA handed out carries its own
// reference to the sink, and release drops it.
struct ConnectionCopy {
    static HRESULT copy(CONNECTDATA* to, const Connection& from)
    {
        to->pUnk = from.sink.Get();
        to->pUnk->AddRef();
        to->dwCookie = from.cookie;
        return S_OK;
    }
    static void release(CONNECTDATA* item)
    {
        item->pUnk->Release();
        item->pUnk = nullptr;
    }
};

} // namespace

std::shared_ptr<const Connections> ConnectionPointBase::snapshot() const
{
    std::lock_guard guard(mutex_);
    if (!connections_) {
        // A single shared empty list lets callers iterate with no null check and without
        // allocating on each call.
        static const auto empty = std::make_shared<const Connections>();
        return empty;
    }
    return connections_;
}

std::size_t ConnectionPointBase::connectionCount() const
{
    std::lock_guard guard(mutex_);
    return connections_ ? connections_->size() : 0;
}

void ConnectionPointBase::unadviseAll()
{
    std::shared_ptr<const Connections> dropped;
    {
        std::lock_guard guard(mutex_);
        // The list is moved out under the lock, and `dropped` goes out of scope only after the
        // guard is released.
        dropped = std::move(connections_);
        connections_.reset();
    }
    // `dropped` releases the sinks here, outside the lock.
}

HRESULT ConnectionPointBase::QueryInterface(REFIID iid, void** out)
{
    return querySingleInterface<IConnectionPoint>(this, iid, out);
}

ULONG ConnectionPointBase::AddRef()
{
    // Counts go to the owner's controlling unknown, so holding the point keeps the whole object
    // alive.
    return owner_.GetControllingUnknown()->AddRef();
}

ULONG ConnectionPointBase::Release()
{
    return owner_.GetControllingUnknown()->Release();
}

HRESULT ConnectionPointBase::GetConnectionInterface(IID* iid)
{
    return copyOut(sinkIid_, iid);
}

HRESULT ConnectionPointBase::GetConnectionPointContainer(IConnectionPointContainer** container)
{
    if (container == nullptr) {
        return E_POINTER;
    }
    return owner_.GetControllingUnknown()->QueryInterface(IID_IConnectionPointContainer,
        reinterpret_cast<void**>(container));
}

HRESULT ConnectionPointBase::Advise(IUnknown* sink, DWORD* cookie)
{
    if (cookie == nullptr) {
        return E_POINTER;
    }
    *cookie = 0;
    if (sink == nullptr) {
        return E_POINTER;
    }
    ComPtr<IUnknown> typed;
    // Asking the sink runs its code, so it happens before the lock is taken.
    if (FAILED(sink->QueryInterface(sinkIid_, typed.ReleaseAndGetVoidAddressOf())) || !typed) {
        return CONNECT_E_CANNOTCONNECT;
    }
    try {
        std::lock_guard guard(mutex_);
        // Snapshots in flight may still share the current list, so a new list is built and swapped
        // in instead of the old one being changed.
        auto next = std::make_shared<Connections>();
        if (connections_) {
            next->reserve(connections_->size() + 1);
            *next = *connections_;
        }
        // Cookies are never 0 and never one in use, even after they wrap.
        DWORD candidate = lastCookie_;
        const auto inUse = [&](DWORD value) {
            return std::any_of(next->begin(), next->end(), [&](const Connection& c) { return c.cookie == value; });
        };
        // Example: with lastCookie_ at 0xFFFFFFFF, the candidate wraps to 0, is skipped, and
        // becomes 1 unless 1 is still advised.
        do {
            ++candidate;
        } while (candidate == 0 || inUse(candidate));
        next->push_back(Connection{candidate, typed});
        lastCookie_ = candidate;
        connections_ = std::move(next);
        *cookie = candidate;
    } catch (...) {
        // On allocation failure, the list and lastCookie_ stay as they were, since both are
        // assigned only after push_back, and *cookie stays 0.
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT ConnectionPointBase::Unadvise(DWORD cookie)
{
    std::shared_ptr<const Connections> old;
    try {
        std::lock_guard guard(mutex_);
        if (!connections_) {
            return CONNECT_E_NOCONNECTION;
        }
        const auto found = std::find_if(connections_->begin(), connections_->end(),
            [&](const Connection& c) { return c.cookie == cookie; });
        if (found == connections_->end()) {
            return CONNECT_E_NOCONNECTION;
        }
        auto next = std::make_shared<Connections>();
        // `found` shows the cookie is present, and Advise keeps cookies unique, so exactly one
        // entry is left out.
        next->reserve(connections_->size() - 1);
        for (const auto& connection : *connections_) {
            if (connection.cookie != cookie) {
                next->push_back(connection);
            }
        }
        old = std::exchange(connections_, std::move(next));
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    // The last reference to the dropped sink may go here, outside the lock,
    // or later with a delivery that still holds the old list.
    return S_OK;
}

HRESULT ConnectionPointBase::EnumConnections(IEnumConnections** connections)
{
    // The enumerator runs over a snapshot, so later Advise or Unadvise calls do not change what it
    // yields.
    return makeEnumerator<IEnumConnections, CONNECTDATA, ConnectionCopy>(snapshot(), connections);
}

HRESULT ConnectionPointContainer::EnumConnectionPoints(IEnumConnectionPoints** points)
{
    if (points == nullptr) {
        return E_POINTER;
    }
    try {
        // Wrapping each point in a ComPtr AddRefs the owner, which keeps the object alive for as
        // long as the enumerator holds the points.
        auto items = std::make_shared<std::vector<ComPtr<IConnectionPoint>>>();
        for (ConnectionPointBase* point : points_) {
            items->emplace_back(point);
        }
        return makeEnumerator<IEnumConnectionPoints, IConnectionPoint*, InterfaceCopy<IConnectionPoint>>(
            std::shared_ptr<const std::vector<ComPtr<IConnectionPoint>>>(std::move(items)), points);
    } catch (...) {
        *points = nullptr;
        return E_OUTOFMEMORY;
    }
}

HRESULT ConnectionPointContainer::FindConnectionPoint(REFIID iid, IConnectionPoint** point)
{
    if (point == nullptr) {
        return E_POINTER;
    }
    *point = nullptr;
    // Searches in registration order; the first point with a matching sink IID wins.
    for (ConnectionPointBase* candidate : points_) {
        if (IsEqualGUID(candidate->sinkIid(), iid)) {
            *point = candidate;
            // This reference, counted on the owner, is the one the caller now holds through
            // `*point`.
            candidate->AddRef();
            return S_OK;
        }
    }
    return CONNECT_E_NOCONNECTION;
}

} // namespace vemo::com
