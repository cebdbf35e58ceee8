// The argument buffer of a call across processes, as the generated proxies
// and stubs write and read it: little-endian values in parameter order,
// 32-bit counts before arrays and texts, a flag before every top-level
// pointer, and interface pointers as indexes into a list that travels
// beside the bytes (the transport turns each into a capability).
//
// A Reader never trusts what it reads: every count is checked against the
// bytes left before anything is allocated for it, the first failure sticks
// and every later read gives zero or null. Writer and Reader belong to one
// call on one thread.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "com/bstr.h"
#include "com/com_ptr.h"
#include "com/safearray.h"
#include "com/task_memory.h"
#include "com/variant.h"

namespace vemo::com::rpc {

// Results of the call machinery itself (the system's RPC codes).
inline constexpr HRESULT RPC_X_BAD_STUB_DATA = VEMO_HRESULT(0x800706F7u);
inline constexpr HRESULT RPC_X_INVALID_BOUND = VEMO_HRESULT(0x800706C6u);
inline constexpr HRESULT RPC_E_INVALIDMETHOD = VEMO_HRESULT(0x80010104u);

// The most one array may hold, in bytes: what a peer can make the other
// side allocate for an [out] array, and what one call can carry.
inline constexpr std::size_t kMaxArrayBytes = std::size_t{64} << 20;
template <class T> constexpr long long maxElements()
{
    return static_cast<long long>(kMaxArrayBytes / sizeof(T));
}
// VARIANTs inside SAFEARRAYs inside VARIANTs... nest at most this deep.
inline constexpr int kMaxNesting = 16;

// One interface pointer written into a call, with the id it travels as.
struct OutgoingInterface {
    ComPtr<IUnknown> pointer;
    IID iid;
};

class Writer {
public:
    Writer() { data_.reserve(128); }

    template <class T> void put(T value)
    {
        static_assert(std::is_trivially_copyable_v<T>);
        append(&value, sizeof value);
    }
    void flag(bool value) { put<BYTE>(value ? 1 : 0); }
    void count(ULONG n) { put<ULONG>(n); }
    template <class T> void putArray(const T* items, std::size_t n)
    {
        static_assert(std::is_trivially_copyable_v<T>);
        if (n != 0) {
            append(items, n * sizeof(T));
        }
    }
    void guid(const GUID& value) { put(value); }
    void bstr(BSTR text);
    void string(const char* text);
    void variant(const VARIANT& value) { variantAt(value, 0); }
    void safeArray(SAFEARRAY* array) { safeArrayAt(array, 0); }
    void interfacePointer(IUnknown* pointer, const IID& iid);
    // A list of names ended by a null pointer (a storage's SNB), or null.
    void nameList(char* const* names);

    // S_OK, or why a value could not be written (a VARIANT type that cannot
    // cross, too much data); the call is then not made.
    HRESULT status() const { return status_; }
    void fail(HRESULT why)
    {
        if (status_ == S_OK) {
            status_ = why;
        }
    }

    std::vector<BYTE>& bytes() { return data_; }
    std::vector<OutgoingInterface>& interfaces() { return interfaces_; }

private:
    void append(const void* data, std::size_t size);
    void variantAt(const VARIANT& value, int depth);
    void safeArrayAt(SAFEARRAY* array, int depth);

    std::vector<BYTE> data_;
    std::vector<OutgoingInterface> interfaces_;
    HRESULT status_ = S_OK;
};

class Reader {
public:
    Reader(std::span<const BYTE> data, std::span<const ComPtr<IUnknown>> interfaces)
        : data_(data)
        , interfaces_(interfaces)
    {
    }

    bool ok() const { return status_ == S_OK; }
    HRESULT status() const { return status_; }
    // Marks the buffer bad; the first reason stays.
    void fail(HRESULT why = RPC_X_BAD_STUB_DATA)
    {
        if (status_ == S_OK) {
            status_ = why;
        }
    }
    // True when every read succeeded and nothing is left over.
    bool finish()
    {
        if (ok() && position_ != data_.size()) {
            fail();
        }
        return ok();
    }

    template <class T> T get()
    {
        static_assert(std::is_trivially_copyable_v<T>);
        T value{};
        take(&value, sizeof value);
        return value;
    }
    bool flag();
    // A count of elements that each take at least `minBytes` on the wire;
    // 0 (and failure) when the rest of the buffer cannot hold them.
    ULONG count(std::size_t minBytes);
    template <class T> void getArray(T* items, std::size_t n)
    {
        static_assert(std::is_trivially_copyable_v<T>);
        if (n != 0) {
            if (n > remaining() / sizeof(T)) {
                fail();
                return;
            }
            take(items, n * sizeof(T));
        }
    }
    GUID guid() { return get<GUID>(); }
    BSTR bstr();
    // A text in task memory (CoTaskMemFree), or null.
    char* string();
    // Fills `value`, which must be empty (VT_EMPTY) on entry.
    void variant(VARIANT* value) { variantAt(value, 0); }
    SAFEARRAY* safeArray() { return safeArrayAt(0); }
    // A list of names in task memory (freeNameList), or null.
    char** nameList();
    // The interface `iid` of the next interface pointer (null stays null).
    void interfacePointer(const IID& iid, void** out);

    std::size_t remaining() const { return data_.size() - position_; }

private:
    void take(void* to, std::size_t size);
    // The bytes of the next text, consumed; null for a null text or a bad
    // buffer.
    const char* textBytes(ULONG* length);
    void variantAt(VARIANT* value, int depth);
    SAFEARRAY* safeArrayAt(int depth);

    std::span<const BYTE> data_;
    std::span<const ComPtr<IUnknown>> interfaces_;
    std::size_t position_ = 0;
    HRESULT status_ = S_OK;
};

// What the generated code frees with.
inline void freeValue(BSTR& value)
{
    SysFreeString(value);
    value = nullptr;
}
inline void freeValue(VARIANT& value)
{
    VariantClear(&value);
}
inline void freeValue(SAFEARRAY*& value)
{
    if (value != nullptr) {
        SafeArrayDestroy(value);
        value = nullptr;
    }
}
inline void freeString(char*& value)
{
    CoTaskMemFree(value);
    value = nullptr;
}
void freeNameList(char**& names);
template <class I> void releaseInterface(I*& value)
{
    if (value != nullptr) {
        value->Release();
        value = nullptr;
    }
}

// `n` zeroed elements in task memory (at least one byte, so that a
// non-null block can say "present and empty"); null when out of memory.
template <class T> T* allocateElements(std::size_t n)
{
    if (n > static_cast<std::size_t>(maxElements<T>())) {
        return nullptr;
    }
    const std::size_t size = n == 0 ? 1 : n * sizeof(T);
    void* block = CoTaskMemAlloc(size);
    if (block != nullptr) {
        std::memset(block, 0, size);
    }
    return static_cast<T*>(block);
}

// Elements a stub hands to the object; data() is never null, so an empty
// array still reads as "given".
template <class T> class ArrayStorage {
public:
    void resize(std::size_t n) { items_.resize(n); }
    T* data() { return items_.empty() ? &empty_ : items_.data(); }
    std::size_t size() const { return items_.size(); }
    T& operator[](std::size_t i) { return items_[i]; }
    auto begin() { return items_.begin(); }
    auto end() { return items_.end(); }

private:
    std::vector<T> items_;
    T empty_{};
};

// Runs `action` when the scope ends.
template <class Action> class Finally {
public:
    explicit Finally(Action action)
        : action_(std::move(action))
    {
    }
    Finally(const Finally&) = delete;
    Finally& operator=(const Finally&) = delete;
    ~Finally() { action_(); }

private:
    Action action_;
};
template <class Action> Finally<Action> finally(Action action)
{
    return Finally<Action>(std::move(action));
}

} // namespace vemo::com::rpc
