// ComPtr<T>: an owning interface pointer. It holds one reference of its
// own, adds it when it copies a pointer and releases it when it lets go.
// A ComPtr is a value owned by one user; the object behind it is
// free-threaded.
#pragma once

#include <cassert>
#include <cstddef>
#include <type_traits>
#include <utility>

#include "com/activation.h"
#include "com/unknown.h"

namespace vemo::com {

template <class T> class ComPtr {
public:
    using InterfaceType = T;

    ComPtr() noexcept = default;
    ComPtr(std::nullptr_t) noexcept { }
    // Adds a reference of its own to `pointer`.
    ComPtr(T* pointer) noexcept
        : pointer_(pointer)
    {
        addRef();
    }
    ComPtr(const ComPtr& other) noexcept
        : ComPtr(other.pointer_)
    {
    }
    ComPtr(ComPtr&& other) noexcept
        : pointer_(std::exchange(other.pointer_, nullptr))
    {
    }
    template <class U>
    requires std::is_convertible_v<U*, T*> ComPtr(const ComPtr<U>& other)
    noexcept
        : ComPtr(static_cast<T*>(other.Get()))
    {
    }
    template <class U>
    requires std::is_convertible_v<U*, T*> ComPtr(ComPtr<U>&& other)
    noexcept
        : pointer_(other.Detach())
    {
    }
    ~ComPtr() { release(); }

    ComPtr& operator=(const ComPtr& other) noexcept { return *this = other.pointer_; }
    ComPtr& operator=(ComPtr&& other) noexcept
    {
        if (this != &other) {
            Attach(other.Detach());
        }
        return *this;
    }
    ComPtr& operator=(T* pointer) noexcept
    {
        if (pointer_ != pointer) {
            ComPtr(pointer).Swap(*this);
        }
        return *this;
    }
    ComPtr& operator=(std::nullptr_t) noexcept
    {
        Reset();
        return *this;
    }

    // Takes over a reference the caller already owns.
    static ComPtr adopt(T* pointer) noexcept
    {
        ComPtr result;
        result.pointer_ = pointer;
        return result;
    }

    T* Get() const noexcept { return pointer_; }
    T* operator->() const noexcept { return pointer_; }
    T& operator*() const noexcept { return *pointer_; }
    explicit operator bool() const noexcept { return pointer_ != nullptr; }
    operator T*() const noexcept { return pointer_; }

    // The address to receive an out-parameter; the pointer must be empty
    // (use ReleaseAndGetAddressOf otherwise), or its reference would leak.
    T** GetAddressOf() noexcept
    {
        assert(pointer_ == nullptr);
        return &pointer_;
    }
    T** ReleaseAndGetAddressOf() noexcept
    {
        Reset();
        return &pointer_;
    }
    // The same as a void** for QueryInterface-style out-parameters.
    void** ReleaseAndGetVoidAddressOf() noexcept { return reinterpret_cast<void**>(ReleaseAndGetAddressOf()); }

    void Attach(T* pointer) noexcept
    {
        release();
        pointer_ = pointer;
    }
    T* Detach() noexcept { return std::exchange(pointer_, nullptr); }
    void Reset() noexcept { release(); }
    void Swap(ComPtr& other) noexcept { std::swap(pointer_, other.pointer_); }

    // Hands the caller a reference of its own.
    HRESULT CopyTo(T** out) const noexcept
    {
        if (out == nullptr) {
            return E_POINTER;
        }
        *out = pointer_;
        if (pointer_ != nullptr) {
            pointer_->AddRef();
        }
        return S_OK;
    }
    HRESULT CopyTo(REFIID iid, void** out) const noexcept
    {
        if (out == nullptr) {
            return E_POINTER;
        }
        *out = nullptr;
        return pointer_ == nullptr ? E_POINTER : pointer_->QueryInterface(iid, out);
    }

    // QueryInterface for U into `out`.
    template <class U> HRESULT As(ComPtr<U>* out) const noexcept
    {
        if (out == nullptr) {
            return E_POINTER;
        }
        if (pointer_ == nullptr) {
            out->Reset();
            return E_POINTER;
        }
        return pointer_->QueryInterface(uuidOf<U>(), out->ReleaseAndGetVoidAddressOf());
    }
    // QueryInterface for U; empty when the object does not offer it.
    template <class U> ComPtr<U> query() const noexcept
    {
        ComPtr<U> result;
        As(&result);
        return result;
    }

    HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer = nullptr, DWORD context = CLSCTX_ALL) noexcept
    {
        return ::CoCreateInstance(clsid, outer, context, uuidOf<T>(), ReleaseAndGetVoidAddressOf());
    }
    // Creates the class registered under `progId`; REGDB_E_CLASSNOTREG
    // when no class is.
    HRESULT CoCreateInstance(LPCOLESTR progId, IUnknown* outer = nullptr, DWORD context = CLSCTX_ALL) noexcept
    {
        return createInstanceByProgId(progId, outer, context, uuidOf<T>(), ReleaseAndGetVoidAddressOf());
    }

private:
    void addRef() const noexcept
    {
        if (pointer_ != nullptr) {
            pointer_->AddRef();
        }
    }
    void release() noexcept
    {
        if (T* old = std::exchange(pointer_, nullptr)) {
            old->Release();
        }
    }

    T* pointer_ = nullptr;
};

// True when both pointers reach the same object (COM identity: their
// IUnknown pointers are equal).
bool isSameObject(IUnknown* a, IUnknown* b) noexcept;

} // namespace vemo::com
