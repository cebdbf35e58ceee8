// Enumerator objects (the IEnumXxx shape: Next, Skip, Reset, Clone) over a
// snapshot taken when the enumerator was made, so that later changes to
// the source neither disturb nor are disturbed by a running enumeration.
// Clones share the snapshot. An enumerator made by makeSnapshotEnumerator
// from an empty list holds no snapshot at all: its Next fails with E_FAIL
// (the shape some of the system's lists have). Members may be called on
// any thread.
//
//   struct ConnectionCopy {
//       static HRESULT copy(CONNECTDATA* to, const Connection& from);  // adds references
//       static void release(CONNECTDATA* item);                        // undoes copy
//   };
//   ComPtr<IEnumConnections> e;
//   makeEnumerator<IEnumConnections, CONNECTDATA, ConnectionCopy>(items, &e);
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "com/bstr.h"
#include "com/object.h"

namespace vemo::com {

template <class EnumInterface, class Element, class Item, class Copy>
class Enumerator : public ComObjectRoot, public EnumInterface {
public:
    using InterfaceMap = vemo::com::InterfaceMap<Entry<EnumInterface>>;
    using Items = std::vector<Item>;

    Enumerator(std::shared_ptr<const Items> items, std::size_t position)
        : items_(std::move(items))
        , position_(position)
    {
    }

    HRESULT Next(ULONG count, Element* elements, ULONG* fetched) override
    {
        if (elements == nullptr || (fetched == nullptr && count != 1)) {
            return E_POINTER;
        }
        std::lock_guard guard(mutex_);
        if (!items_) {
            return E_FAIL;
        }
        ULONG done = 0;
        while (done < count && position_ < items_->size()) {
            const HRESULT hr = Copy::copy(&elements[done], (*items_)[position_]);
            if (FAILED(hr)) {
                for (ULONG i = 0; i < done; ++i) {
                    Copy::release(&elements[i]);
                }
                position_ -= done;
                if (fetched != nullptr) {
                    *fetched = 0;
                }
                return hr;
            }
            ++done;
            ++position_;
        }
        if (fetched != nullptr) {
            *fetched = done;
        }
        return done == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG count) override
    {
        std::lock_guard guard(mutex_);
        const std::size_t left = items_ ? items_->size() - position_ : 0;
        const std::size_t skipped = count < left ? count : left;
        position_ += skipped;
        return skipped == count ? S_OK : S_FALSE;
    }
    HRESULT Reset() override
    {
        std::lock_guard guard(mutex_);
        position_ = 0;
        return S_OK;
    }
    HRESULT Clone(EnumInterface** clone) override
    {
        if (clone == nullptr) {
            return E_POINTER;
        }
        std::size_t position;
        {
            std::lock_guard guard(mutex_);
            position = position_;
        }
        return detail::construct<ComObject<Enumerator>>(uuidOf<EnumInterface>(), reinterpret_cast<void**>(clone),
            items_, position);
    }

private:
    std::mutex mutex_;
    std::shared_ptr<const Items> items_;
    std::size_t position_;
};

// A new enumerator over `items`, starting at the first.
template <class EnumInterface, class Element, class Copy, class Item>
HRESULT makeEnumerator(std::shared_ptr<const std::vector<Item>> items, EnumInterface** out) noexcept
{
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = nullptr;
    if (!items) {
        try {
            items = std::make_shared<const std::vector<Item>>();
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }
    return detail::construct<ComObject<Enumerator<EnumInterface, Element, Item, Copy>>>(uuidOf<EnumInterface>(),
        reinterpret_cast<void**>(out), std::move(items), std::size_t{0});
}

// The same, but an empty list gives an enumerator without a snapshot,
// whose Next fails with E_FAIL.
template <class EnumInterface, class Element, class Copy, class Item>
HRESULT makeSnapshotEnumerator(std::vector<Item> items, EnumInterface** out) noexcept
{
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = nullptr;
    std::shared_ptr<const std::vector<Item>> snapshot;
    if (!items.empty()) {
        try {
            snapshot = std::make_shared<const std::vector<Item>>(std::move(items));
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }
    return detail::construct<ComObject<Enumerator<EnumInterface, Element, Item, Copy>>>(uuidOf<EnumInterface>(),
        reinterpret_cast<void**>(out), std::move(snapshot), std::size_t{0});
}

// The copy rule for plain values.
template <class T> struct ValueCopy {
    static HRESULT copy(T* to, const T& from)
    {
        *to = from;
        return S_OK;
    }
    static void release(T*) { }
};

// The copy rule for texts handed out as BSTRs: the caller frees each one.
struct BstrCopy {
    static HRESULT copy(BSTR* to, const std::string& from)
    {
        *to = allocBstr(from);
        return *to != nullptr ? S_OK : E_OUTOFMEMORY;
    }
    static void release(BSTR* item)
    {
        SysFreeString(*item);
        *item = nullptr;
    }
};

// The copy rule for interface pointers: the caller gets a reference.
template <class I> struct InterfaceCopy {
    static HRESULT copy(I** to, const ComPtr<I>& from)
    {
        *to = from.Get();
        if (*to != nullptr) {
            (*to)->AddRef();
        }
        return S_OK;
    }
    static void release(I** item)
    {
        if (*item != nullptr) {
            (*item)->Release();
            *item = nullptr;
        }
    }
};

} // namespace vemo::com
