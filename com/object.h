// The object helpers every implementation class is written with.
//
// A class derives from ComObjectRoot and from its interfaces and lists
// what QueryInterface answers in a public InterfaceMap, after the members
// the map names:
//
//   class CWidget : public vemo::com::ComObjectRoot, public IWidget, public IGadget {
//   public:
//       using InterfaceMap = vemo::com::InterfaceMap<
//           vemo::com::Entry<IWidget>, vemo::com::Entry<IGadget>>;
//       HRESULT FinalConstruct();   // optional, runs after the constructor
//       void FinalRelease();        // optional, runs before the destructor
//   };
//
// ComObject<T> adds the reference count and QueryInterface to a class that
// stands alone; ComAggObject<T> makes it the inner part of an aggregate
// (its IUnknown delegates to the outer object, and a separate inner
// unknown owns the count). createInstance<T> builds either, as a class
// factory does. Reference counts are atomic; QueryInterface takes no lock.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include "com/com_error.h"
#include "com/com_ptr.h"
#include "com/module.h"
#include "com/unknown.h"
#include "platform/critical_section.h"

namespace vemo::com {

// QueryInterface of an object that is no ComObject and offers IUnknown and
// one interface `I` only (a module's class factory, a connection point):
// `self` for either id, with a reference added.
template <class I> HRESULT querySingleInterface(I* self, REFIID iid, void** out)
{
    if (out == nullptr) {
        return E_POINTER;
    }
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, uuidOf<I>())) {
        *out = self;
        self->AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

// Whether a class may be created as the inner part of an aggregate.
enum class Aggregation { Allowed, NotAllowed, Only };

class ComObjectRoot {
public:
    // Creation hooks; a class hides them with its own.
    HRESULT FinalConstruct() { return S_OK; }
    void FinalRelease() { }

    // Classes are aggregatable unless they say otherwise.
    static constexpr Aggregation aggregation = Aggregation::Allowed;

    // The object's own recursive lock, for members that need one.
    void Lock() { lock_.Enter(); }
    void Unlock() { lock_.Leave(); }
    void lock() { lock_.Enter(); }
    bool try_lock() { return lock_.TryEnter(); }
    void unlock() { lock_.Leave(); }

    // The object's identity for the outside: the outer object's unknown
    // when aggregated, else its own. It holds no reference.
    IUnknown* GetControllingUnknown() const { return controllingUnknown_; }
    // The current reference count (of the inner unknown when aggregated).
    ULONG referenceCount() const { return refs_.load(std::memory_order_relaxed); }

    ULONG InternalAddRef() { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG InternalRelease() { return refs_.fetch_sub(1, std::memory_order_acq_rel) - 1; }
    void setControllingUnknown(IUnknown* unknown) { controllingUnknown_ = unknown; }
    // Lifts the count out of reach while the object is being destroyed,
    // so that an AddRef/Release pair in FinalRelease cannot destroy it twice.
    void markDestroying() { refs_.store(kDestroying, std::memory_order_relaxed); }

protected:
    ComObjectRoot() = default;
    ~ComObjectRoot() = default;
    ComObjectRoot(const ComObjectRoot&) = delete;
    ComObjectRoot& operator=(const ComObjectRoot&) = delete;

private:
    static constexpr ULONG kDestroying = 0x40000000u;

    std::atomic<ULONG> refs_{0};
    IUnknown* controllingUnknown_ = nullptr;
    platform::CriticalSection lock_;
};

// Holds an object's own lock for a scope.
using ObjectLock = std::lock_guard<ComObjectRoot>;

// Interface map entries. Each `find` answers when it recognises the id:
// it sets `hr` (and `*out` with a reference added on success) and returns
// true; false passes the query on to the next entry.

// Answers I's id with the object's I.
template <class I> struct Entry {
    template <class T> static IUnknown* unknown(T* self) { return static_cast<I*>(self); }
    template <class T> static bool find(T* self, REFIID iid, void** out, HRESULT& hr)
    {
        if (!IsEqualGUID(iid, uuidOf<I>())) {
            return false;
        }
        I* pointer = static_cast<I*>(self);
        pointer->AddRef();
        *out = pointer;
        hr = S_OK;
        return true;
    }
};

// Answers I's id through the Via branch, for an interface that several
// branches inherit (IDispatch under several dual interfaces).
template <class I, class Via> struct EntryVia {
    template <class T> static IUnknown* unknown(T* self) { return static_cast<I*>(static_cast<Via*>(self)); }
    template <class T> static bool find(T* self, REFIID iid, void** out, HRESULT& hr)
    {
        if (!IsEqualGUID(iid, uuidOf<I>())) {
            return false;
        }
        I* pointer = static_cast<I*>(static_cast<Via*>(self));
        pointer->AddRef();
        *out = pointer;
        hr = S_OK;
        return true;
    }
};

// Answers the id `Iid` with the object's I (an outgoing interface id
// answered by a generic implementation, an id with no type of its own).
template <const IID& Iid, class I> struct EntryIid {
    template <class T> static IUnknown* unknown(T* self) { return static_cast<I*>(self); }
    template <class T> static bool find(T* self, REFIID iid, void** out, HRESULT& hr)
    {
        if (!IsEqualGUID(iid, Iid)) {
            return false;
        }
        I* pointer = static_cast<I*>(self);
        pointer->AddRef();
        *out = pointer;
        hr = S_OK;
        return true;
    }
};

namespace detail {

template <class Holder> IUnknown* rawUnknown(const Holder& holder)
{
    if constexpr (requires { holder.Get(); }) {
        return holder.Get();
    } else {
        return holder;
    }
}

} // namespace detail

// Hands `Iid` to the inner object held by `Member` (a ComPtr<IUnknown> or
// IUnknown* holding the inner unknown of an aggregated object). While the
// member is empty the id is not offered.
template <const IID& Iid, auto Member> struct Aggregate {
    template <class T> static bool find(T* self, REFIID iid, void** out, HRESULT& hr)
    {
        if (!IsEqualGUID(iid, Iid)) {
            return false;
        }
        IUnknown* inner = detail::rawUnknown(self->*Member);
        hr = inner != nullptr ? inner->QueryInterface(iid, out) : E_NOINTERFACE;
        return true;
    }
};

// Asks the inner object held by `Member` for any id that the entries
// before it did not answer; a refusal passes the query on.
template <auto Member> struct BlindAggregate {
    template <class T> static bool find(T* self, REFIID iid, void** out, HRESULT& hr)
    {
        IUnknown* inner = detail::rawUnknown(self->*Member);
        if (inner == nullptr) {
            return false;
        }
        const HRESULT result = inner->QueryInterface(iid, out);
        if (FAILED(result)) {
            return false;
        }
        hr = result;
        return true;
    }
};

template <class First, class... Rest> struct InterfaceMap {
    // The object's identity: the first entry's interface as IUnknown.
    template <class T> static IUnknown* identity(T* self) { return First::unknown(self); }

    template <class T> static HRESULT query(T* self, REFIID iid, void** out)
    {
        if (out == nullptr) {
            return E_POINTER;
        }
        *out = nullptr;
        if (IsEqualGUID(iid, IID_IUnknown)) {
            IUnknown* unknown = identity(self);
            unknown->AddRef();
            *out = unknown;
            return S_OK;
        }
        HRESULT hr = E_NOINTERFACE;
        (First::find(self, iid, out, hr) || ... || Rest::find(self, iid, out, hr));
        return hr;
    }
};

// A stand-alone object of class T.
template <class T> class ComObject final : private ModuleReference, public T {
public:
    template <class... Args>
    explicit ComObject(Args&&... args)
        : T(std::forward<Args>(args)...)
    {
        this->setControllingUnknown(T::InterfaceMap::identity(static_cast<T*>(this)));
    }
    ~ComObject() { T::FinalRelease(); }

    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        return T::InterfaceMap::query(static_cast<T*>(this), iid, out);
    }
    ULONG AddRef() override { return this->InternalAddRef(); }
    ULONG Release() override
    {
        const ULONG count = this->InternalRelease();
        if (count == 0) {
            this->markDestroying();
            delete this;
        }
        return count;
    }
    // The identity unknown, for code that holds the object by its class.
    IUnknown* unknown() { return T::InterfaceMap::identity(static_cast<T*>(this)); }
};

// T as the inner part of an aggregate: its interfaces delegate IUnknown to
// the outer object.
template <class T> class ComContainedObject final : public T {
public:
    template <class... Args>
    explicit ComContainedObject(IUnknown* outer, Args&&... args)
        : T(std::forward<Args>(args)...)
    {
        this->setControllingUnknown(outer);
    }

    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        return this->GetControllingUnknown()->QueryInterface(iid, out);
    }
    ULONG AddRef() override { return this->GetControllingUnknown()->AddRef(); }
    ULONG Release() override { return this->GetControllingUnknown()->Release(); }
};

// The inner (non-delegating) unknown of an aggregated T: the outer object
// holds it, asks it for T's interfaces, and releases it to destroy T.
template <class T> class ComAggObject final : private ModuleReference, public IUnknown {
public:
    template <class... Args>
    explicit ComAggObject(IUnknown* outer, Args&&... args)
        : contained_(outer, std::forward<Args>(args)...)
    {
    }
    ~ComAggObject() { contained_.FinalRelease(); }

    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        if (out == nullptr) {
            return E_POINTER;
        }
        if (IsEqualGUID(iid, IID_IUnknown)) {
            *out = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        return T::InterfaceMap::query(static_cast<T*>(&contained_), iid, out);
    }
    ULONG AddRef() override { return contained_.InternalAddRef(); }
    ULONG Release() override
    {
        const ULONG count = contained_.InternalRelease();
        if (count == 0) {
            contained_.markDestroying();
            delete this;
        }
        return count;
    }

    HRESULT FinalConstruct() { return contained_.FinalConstruct(); }
    T& object() { return contained_; }

private:
    ComContainedObject<T> contained_;
};

namespace detail {

// Builds `Object` and runs its FinalConstruct under a reference of its own
// (so that what FinalConstruct does with references cannot end it early).
// On success `*out` holds that reference; on failure the object is gone.
template <class Object, class... Args> HRESULT constructObject(Object** out, Args&&... args) noexcept
{
    *out = nullptr;
    Object* object = nullptr;
    try {
        object = new (std::nothrow) Object(std::forward<Args>(args)...);
    } catch (...) {
        return hresultFromCurrentException();
    }
    if (object == nullptr) {
        return E_OUTOFMEMORY;
    }
    object->AddRef();
    HRESULT hr;
    try {
        hr = object->FinalConstruct();
    } catch (...) {
        hr = hresultFromCurrentException();
    }
    if (FAILED(hr)) {
        object->Release();
        return hr;
    }
    *out = object;
    return S_OK;
}

// Builds `Object` and asks it for `iid`; nothing is left on failure.
template <class Object, class... Args> HRESULT construct(REFIID iid, void** out, Args&&... args) noexcept
{
    Object* object = nullptr;
    HRESULT hr = constructObject(&object, std::forward<Args>(args)...);
    if (SUCCEEDED(hr)) {
        hr = object->QueryInterface(iid, out);
        object->Release();
    }
    return hr;
}

} // namespace detail

// Creates an object of class T as a class factory does: stand-alone when
// `outer` is null, else aggregated into `outer` (which must ask for
// IUnknown). CLASS_E_NOAGGREGATION where T's aggregation rule refuses.
template <class T> HRESULT createInstance(IUnknown* outer, REFIID iid, void** out) noexcept
{
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = nullptr;
    if (outer != nullptr) {
        if constexpr (T::aggregation == Aggregation::NotAllowed) {
            return CLASS_E_NOAGGREGATION;
        } else {
            if (!IsEqualGUID(iid, IID_IUnknown)) {
                return CLASS_E_NOAGGREGATION;
            }
            return detail::construct<ComAggObject<T>>(iid, out, outer);
        }
    }
    if constexpr (T::aggregation == Aggregation::Only) {
        return CLASS_E_NOAGGREGATION;
    } else {
        return detail::construct<ComObject<T>>(iid, out);
    }
}

// Creates a stand-alone object of class T from constructor arguments and
// runs its FinalConstruct; the caller reaches T's own members through it.
template <class T, class... Args> HRESULT makeObject(ComPtr<ComObject<T>>* out, Args&&... args) noexcept
{
    if (out == nullptr) {
        return E_POINTER;
    }
    ComObject<T>* object = nullptr;
    const HRESULT hr = detail::constructObject(&object, std::forward<Args>(args)...);
    out->Attach(object);
    return hr;
}

} // namespace vemo::com
