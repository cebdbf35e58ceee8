/*
 * Implements the objects that the remote-call tests and the benchmark drive: items, an arguments
 * object that sends back changed copies of each kind of parameter, a sink that records the events
 * it gets, and a server that hands these out and calls back into sinks. A process-wide counter of
 * live objects, with a condition variable, lets a test wait until released objects have really
 * gone. TestServer keeps its sinks, its cookie counter and a blocking generation under one mutex
 * and condition variable. One caller can park in Block, a second can wait for it with
 * WaitForBlocked and then free it with Unblock.
 */
#include "com/rpc/tests/rpc_test_objects.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <type_traits>

#include "com/enumerator.h"
#include "com/rpc/runtime.h"
#include "com/storage/structured_storage.h"

namespace vemo::com::rpc::test {
namespace {

// The most records or ids a test call hands out, whatever a peer asks for.
constexpr long kMaxHandedOut = 1024;

// Arithmetic that wraps instead of overflowing (any value may arrive).
template <class T> T plusOne(T value)
{
    using Unsigned = std::make_unsigned_t<T>;
    // Adding in the unsigned type makes the step wrap instead of overflowing: a SHORT of 32767
    // becomes 32768 unsigned, which converts back to -32768.
    return static_cast<T>(static_cast<Unsigned>(value) + 1u);
}

// An [out] value of a getter.
template <class T, class Value> HRESULT answer(T* out, Value value)
{
    // The static_cast lets callers pass a wider or unsigned value, as Doubled, Identity and
    // ProcessId do.
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = static_cast<T>(value);
    return S_OK;
}

// Callers check `out` for null before this; E_OUTOFMEMORY is returned when no string comes back.
HRESULT copyText(std::string_view text, BSTR* out)
{
    *out = allocBstr(text);
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

} // namespace

void LiveObjects::add()
{
    std::lock_guard guard(mutex_);
    ++count_;
}

// Only a drop is signalled: waitForAtMost waits for the count to fall, so add has nothing to wake.
void LiveObjects::remove()
{
    std::lock_guard guard(mutex_);
    --count_;
    changed_.notify_all();
}

long LiveObjects::count()
{
    std::lock_guard guard(mutex_);
    return count_;
}

bool LiveObjects::waitForAtMost(long limit, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    // The predicate is tried before any waiting, so a count already at or under the limit returns
    // true at once; after a timeout the result is still the predicate's last value.
    return changed_.wait_for(lock, timeout, [&] { return count_ <= limit; });
}

LiveObjects& liveObjects()
{
    // Never deleted, so the counter stays valid for objects released while static objects are
    // being destroyed at exit.
    static LiveObjects* const objects = new LiveObjects;
    return *objects;
}

// ----------------------------------------------------------------- TestItem

HRESULT TestItem::get_Index(LONG* value)
{
    if (value == nullptr) {
        return E_POINTER;
    }
    // Index and name are read under the same mutex that put_Name writes under.
    std::lock_guard guard(mutex_);
    *value = index_;
    return S_OK;
}

HRESULT TestItem::get_Name(BSTR* value)
{
    if (value == nullptr) {
        return E_POINTER;
    }
    std::lock_guard guard(mutex_);
    return copyText(name_, value);
}

HRESULT TestItem::put_Name(BSTR value)
{
    std::lock_guard guard(mutex_);
    name_ = std::string(bstrView(value));
    return S_OK;
}

HRESULT makeItem(long index, std::string_view name, ITestItem** out)
{
    ComPtr<ComObject<TestItem>> item;
    // QueryInterface gives the caller a reference of its own; the local ComPtr drops the one from
    // makeObject when it leaves scope.
    const HRESULT hr = makeObject(&item);
    if (FAILED(hr)) {
        return hr;
    }
    item->set(index, std::string(name));
    return item->QueryInterface(IID_ITestItem, reinterpret_cast<void**>(out));
}

// ------------------------------------------------------------ TestArguments

HRESULT TestArguments::Scalars(CHAR c, BYTE b, SHORT s, USHORT us, LONG l, ULONG ul, LONGLONG h, ULONGLONG uh, FLOAT f,
    DOUBLE d, VARIANT_BOOL v, TestColour e, DOUBLE* sum, TestColour* colour)
{
    // With every number 1 and v VARIANT_TRUE the sum is 11: ten numbers plus one for the flag. Red
    // comes back as blue, and any other colour comes back as red.
    if (sum == nullptr || colour == nullptr) {
        return E_POINTER;
    }
    *sum = static_cast<double>(c) + b + s + us + l + static_cast<double>(ul) + static_cast<double>(h)
        + static_cast<double>(uh) + f + d + (v == VARIANT_TRUE ? 1 : 0);
    *colour = e == colourRed ? colourBlue : colourRed;
    return S_OK;
}

HRESULT TestArguments::Strings(BSTR in, BSTR* inOut, BSTR* out, CHAR* text, CHAR** textOut)
{
    if (inOut == nullptr || out == nullptr || textOut == nullptr) {
        return E_POINTER;
    }
    // in + inOut -> inOut; inOut's old text -> out; text reversed -> textOut.
    const std::string old(bstrView(*inOut));
    const std::string joined = std::string(bstrView(in)) + old;
    // The old text was copied into `old` first, so out can still carry it after the free.
    SysFreeString(*inOut);
    *inOut = allocBstr(joined);
    *out = in == nullptr ? nullptr : allocBstr(old);
    std::string reversed(text != nullptr ? text : "(null)");
    std::reverse(reversed.begin(), reversed.end());
    *textOut = static_cast<char*>(CoTaskMemAlloc(reversed.size() + 1));
    std::memcpy(*textOut, reversed.c_str(), reversed.size() + 1);
    return S_OK;
}

HRESULT TestArguments::Records(TestRecord* in, TestRecord* out, TestInner* inOut)
{
    if (in == nullptr || out == nullptr || inOut == nullptr) {
        return E_POINTER;
    }
    // Out is In with every number plus one and every text doubled.
    *out = TestRecord{};
    out->Name = allocBstr(std::string(bstrView(in->Name)) + std::string(bstrView(in->Name)));
    out->Small = plusOne(in->Small);
    out->Byte = plusOne(in->Byte);
    out->Number = plusOne(in->Number);
    out->Unsigned = plusOne(in->Unsigned);
    out->Big = plusOne(in->Big);
    out->Colour = in->Colour;
    out->Flag = in->Flag == VARIANT_TRUE ? VARIANT_FALSE : VARIANT_TRUE;
    if (in->Text != nullptr) {
        const std::string text = std::string(in->Text) + in->Text;
        out->Text = static_cast<char*>(CoTaskMemAlloc(text.size() + 1));
        std::memcpy(out->Text, text.c_str(), text.size() + 1);
    }
    out->Inner = in->Inner;
    // Inner is copied whole, then only Ratio changes: 1.5 comes back as 3.0.
    out->Inner.Ratio = in->Inner.Ratio * 2;
    for (int i = 0; i < 4; ++i) {
        // The cast wraps each byte, so 255 comes back as 0.
        out->Fixed[i] = static_cast<BYTE>(in->Fixed[i] + 1);
    }
    VariantCopy(&out->Value, &in->Value);
    if (in->Names != nullptr) {
        SafeArrayCopy(in->Names, &out->Names);
    }
    // Out shares In's item and needs its own AddRef so that the caller releases each reference
    // once.
    out->Item = in->Item;
    if (out->Item != nullptr) {
        out->Item->AddRef();
    }
    inOut->Ratio += 1;
    // Flips every bit of Data1: 0x00000001 becomes 0xFFFFFFFE.
    inOut->Id.Data1 ^= 0xFFFFFFFFu;
    return S_OK;
}

HRESULT TestArguments::Arrays(LONG count, SHORT* in, LONG capacity, LONG* values, LONG* length, BSTR* names,
    LONG* filled)
{
    // The buffers are needed only when their sizes say they hold something: in for count > 0,
    // values and names for capacity > 0.
    if (length == nullptr || filled == nullptr || (count > 0 && in == nullptr)
        || (capacity > 0 && (values == nullptr || names == nullptr))) {
        return E_POINTER;
    }
    // On entry *length says how many of values are valid, from 0 to capacity.
    if (*length < 0 || *length > capacity) {
        return E_INVALIDARG;
    }
    // Values: each given value plus the sum of In; then as many more as fit
    // from In. Names: one per value written.
    long sum = 0;
    for (LONG i = 0; i < count; ++i) {
        sum += in[i];
    }
    // Example: in {1,2}, capacity 4, length 1, values {10}: the sum is 3, values become {13,1,2},
    // length 3, names "name 13", "name 1", "name 2", filled 3.
    LONG n = *length;
    for (LONG i = 0; i < n; ++i) {
        // Adding as unsigned wraps instead of overflowing for any value the peer sends.
        values[i] = static_cast<LONG>(static_cast<ULONG>(values[i]) + static_cast<ULONG>(sum));
    }
    for (LONG i = 0; i < count && n < capacity; ++i) {
        values[n++] = in[i];
    }
    *length = n;
    for (LONG i = 0; i < n; ++i) {
        names[i] = allocBstr("name " + std::to_string(values[i]));
    }
    *filled = n;
    return S_OK;
}

HRESULT TestArguments::TaskMemArray(SHORT count, SHORT* size, SHORT** ids)
{
    if (size == nullptr || ids == nullptr) {
        return E_POINTER;
    }
    // The cap bounds the allocation for any count a peer asks for.
    if (count < 0 || count > kMaxHandedOut) {
        return E_INVALIDARG;
    }
    *ids = static_cast<SHORT*>(CoTaskMemAlloc(sizeof(SHORT) * (count == 0 ? 1 : count)));
    // Ids run 100, 101, 102, and so on.
    for (SHORT i = 0; i < count; ++i) {
        (*ids)[i] = static_cast<SHORT>(100 + i);
    }
    *size = count;
    return S_OK;
}

HRESULT TestArguments::RecordArray(LONG count, LONG* size, TestRecord** records)
{
    if (size == nullptr || records == nullptr) {
        return E_POINTER;
    }
    if (count < 0 || count > kMaxHandedOut) {
        return E_INVALIDARG;
    }
    *records = static_cast<TestRecord*>(CoTaskMemAlloc(sizeof(TestRecord) * (count == 0 ? 1 : count)));
    for (LONG i = 0; i < count; ++i) {
        TestRecord& record = (*records)[i];
        // Each record starts zeroed, so its unset fields are null; Value holds i times ten as
        // VT_I4, and Item is a new item with its own reference.
        record = TestRecord{};
        record.Name = allocBstr("record " + std::to_string(i));
        record.Number = i;
        record.Value.vt = VT_I4;
        record.Value.lVal = i * 10;
        makeItem(i, "item of record", &record.Item);
    }
    *size = count;
    return S_OK;
}

HRESULT TestArguments::Variants(VARIANT in, VARIANT* inOut, VARIANT* out)
{
    if (inOut == nullptr || out == nullptr) {
        return E_POINTER;
    }
    // out = the old inOut; inOut = a copy of in.
    *out = *inOut;
    VariantInit(inOut);
    return VariantCopy(inOut, &in);
}

HRESULT TestArguments::SafeArrays(SAFEARRAY* bytes, SAFEARRAY** values, SAFEARRAY** names, SAFEARRAY** objects)
{
    if (values == nullptr || names == nullptr || objects == nullptr) {
        return E_POINTER;
    }
    // Names: one text per byte ("b<value>"); Values: the given VARIANTs
    // reversed; Objects: two items.
    ULONG n = 0;
    // *names is written only when bytes are given: bytes {5,7} give "b5" and "b7".
    if (bytes != nullptr) {
        SafeArrayData<BYTE> data(bytes);
        if (!data.ok()) {
            return E_INVALIDARG;
        }
        n = static_cast<ULONG>(data.elements().size());
        *names = SafeArrayCreateVector(VT_BSTR, 0, n);
        for (ULONG i = 0; i < n; ++i) {
            static_cast<BSTR*>((*names)->pvData)[i] = allocBstr("b" + std::to_string(data.elements()[i]));
        }
    }
    // The caller's VARIANT array is reversed; *values keeps pointing at the same array.
    if (*values != nullptr) {
        SafeArrayData<VARIANT> items((*values));
        if (!items.ok()) {
            return E_INVALIDARG;
        }
        std::reverse(items.elements().begin(), items.elements().end());
    }
    *objects = SafeArrayCreateVector(VT_UNKNOWN, 1, 2);
    for (LONG i = 0; i < 2; ++i) {
        ComPtr<ITestItem> item;
        makeItem(i, "element", item.GetAddressOf());
        LONG index = i + 1;
        SafeArrayPutElement(*objects, &index, item.Get());
    }
    return S_OK;
}

HRESULT TestArguments::Guids(REFGUID in, GUID* out, GUID* inOut)
{
    if (out == nullptr || inOut == nullptr) {
        return E_POINTER;
    }
    *out = *inOut;
    *inOut = in;
    return S_OK;
}

HRESULT TestArguments::Interfaces(ITestItem* in, ITestItem** out, REFIID riid, void** ppv, ITestItem** swap)
{
    if (out == nullptr || ppv == nullptr || swap == nullptr) {
        return E_POINTER;
    }
    // out = in; ppv = a new item as riid; swap = in, the old swap released.
    *out = in;
    if (in != nullptr) {
        in->AddRef();
    }
    ComPtr<ITestItem> made;
    HRESULT hr = makeItem(7, "made", made.GetAddressOf());
    if (SUCCEEDED(hr)) {
        hr = made->QueryInterface(riid, ppv);
    }
    if (*swap != nullptr) {
        (*swap)->Release();
    }
    *swap = in;
    if (in != nullptr) {
        in->AddRef();
    }
    return hr;
}

HRESULT TestArguments::Fail(HRESULT result, BSTR* text, LONG* number, ITestItem** item, VARIANT* value)
{
    // Fills every [out] value, then fails (or not) as asked.
    if (text != nullptr) {
        *text = allocBstr("left behind");
    }
    if (number != nullptr) {
        *number = 42;
    }
    if (item != nullptr) {
        makeItem(1, "left behind", item);
    }
    if (value != nullptr) {
        value->vt = VT_BSTR;
        value->bstrVal = allocBstr("left behind");
    }
    // The [out] values are set even on failure, so a test sees what crosses back with an error;
    // failures go through reportError, and success codes such as S_FALSE come back as given.
    if (FAILED(result)) {
        return reportError("Test.Arguments", "asked to fail", IID_ITestArguments, result);
    }
    return result;
}

HRESULT TestArguments::Bytes(ULONG cb, const void* data, void* copy, ULONG* written)
{
    if ((cb > 0 && (data == nullptr || copy == nullptr)) || written == nullptr) {
        return E_POINTER;
    }
    // Copies the first half back.
    *written = cb / 2;
    if (*written > 0) {
        std::memcpy(copy, data, *written);
    }
    return S_OK;
}

HRESULT TestArguments::LocalOnly(BYTE** pointer)
{
    // Static, so the address handed out stays valid after the call returns.
    static BYTE inside = 1;
    if (pointer == nullptr) {
        return E_POINTER;
    }
    *pointer = &inside;
    return S_OK;
}

HRESULT TestArguments::Doubled(LONG value, LONG* result)
{
    // The ULONG product wraps: 1073741824 doubled is 0x80000000, which comes back as -2147483648.
    return answer(result, static_cast<ULONG>(value) * 2u);
}

// ----------------------------------------------------------------- TestSink

HRESULT TestSink::OnEvent(LONG number, BSTR text, LONG size, BYTE* data)
{
    {
        std::lock_guard guard(mutex);
        lastText = std::string(bstrView(text));
        threads.push_back(std::this_thread::get_id());
    }
    lastNumber = number;
    // -1 marks a call without data, so a test can tell a null buffer from an empty one; the
    // reaction, when set, decides the result, letting a test make the sink fail.
    lastSize = data != nullptr ? size : -1;
    ++calls;
    return reaction ? reaction(number) : S_OK;
}

// --------------------------------------------------------------- TestServer

namespace {

struct ItemCopy {
    // Gives each pointer handed out its own reference; release drops it and nulls the slot.
    static HRESULT copy(ITestItem** to, const ComPtr<ITestItem>& from)
    {
        *to = from.Get();
        (*to)->AddRef();
        return S_OK;
    }
    static void release(ITestItem** item)
    {
        (*item)->Release();
        *item = nullptr;
    }
};

} // namespace

HRESULT TestServer::Identity(LONGLONG* address)
{
    // The object's address, so a test can tell whether two proxies reach the same server object.
    return answer(address, reinterpret_cast<std::uintptr_t>(this));
}

HRESULT TestServer::ProcessId(LONG* pid)
{
    return answer(pid, ::getpid());
}

HRESULT TestServer::Caller(LONG* user, LONG* group, LONG* process, LONG* remote)
{
    if (user == nullptr || group == nullptr || process == nullptr || remote == nullptr) {
        return E_POINTER;
    }
    const CallerIdentity caller = callingIdentity();
    *user = static_cast<LONG>(caller.user);
    *group = static_cast<LONG>(caller.group);
    *process = caller.process;
    *remote = caller.remote ? 1 : 0;
    return S_OK;
}

HRESULT TestServer::MakeItem(LONG index, BSTR name, ITestItem** item)
{
    if (item == nullptr) {
        return E_POINTER;
    }
    return makeItem(index, bstrView(name), item);
}

HRESULT TestServer::GetItems(LONG count, IEnumTestItems** items)
{
    if (items == nullptr) {
        return E_POINTER;
    }
    if (count < 0 || count > kMaxHandedOut) {
        return E_INVALIDARG;
    }
    // Items are named "item 0", "item 1", and so on, in index order.
    auto list = std::make_shared<std::vector<ComPtr<ITestItem>>>();
    for (LONG i = 0; i < count; ++i) {
        ComPtr<ITestItem> item;
        makeItem(i, "item " + std::to_string(i), item.GetAddressOf());
        list->push_back(item);
    }
    return makeEnumerator<IEnumTestItems, ITestItem*, ItemCopy>(std::shared_ptr<const std::vector<ComPtr<ITestItem>>>(
                                                                    std::move(list)),
        items);
}

HRESULT TestServer::GetArguments(ITestArguments** arguments)
{
    return createInstance<TestArguments>(nullptr, IID_ITestArguments, reinterpret_cast<void**>(arguments));
}

HRESULT TestServer::Advise(ITestSink* sink, LONG* cookie)
{
    if (sink == nullptr || cookie == nullptr) {
        return E_POINTER;
    }
    // Cookies start at 1 and rise under the mutex, and the list keeps a reference to each sink.
    std::lock_guard guard(mutex_);
    *cookie = ++nextCookie_;
    sinks_.emplace_back(*cookie, ComPtr<ITestSink>(sink));
    return S_OK;
}

HRESULT TestServer::Unadvise(LONG cookie)
{
    // Declared before the guard, so it is destroyed after the unlock: the sink's Release runs
    // outside the mutex.
    ComPtr<ITestSink> dropped;
    std::lock_guard guard(mutex_);
    for (auto entry = sinks_.begin(); entry != sinks_.end(); ++entry) {
        if (entry->first == cookie) {
            dropped = std::move(entry->second);
            sinks_.erase(entry);
            return S_OK;
        }
    }
    return CONNECT_E_NOCONNECTION;
}

HRESULT TestServer::Fire(LONG count, LONG* delivered, HRESULT* lastFailure)
{
    if (delivered == nullptr || lastFailure == nullptr) {
        return E_POINTER;
    }
    // Calls go to a snapshot taken under the lock, so a sink that calls Advise or Unadvise back
    // does not deadlock and does not change the list being walked.
    std::vector<ComPtr<ITestSink>> sinks;
    {
        std::lock_guard guard(mutex_);
        for (auto& entry : sinks_) {
            sinks.push_back(entry.second);
        }
    }
    *delivered = 0;
    *lastFailure = S_OK;
    const BYTE data[] = {1, 2, 3};
    Bstr text("event");
    // Example: a count of 2 with 3 sinks makes 6 calls; delivered counts successes, lastFailure
    // keeps the latest failure, and Fire itself returns S_OK.
    for (LONG i = 0; i < count; ++i) {
        for (auto& sink : sinks) {
            const HRESULT hr = sink->OnEvent(i, text.get(), sizeof data, const_cast<BYTE*>(data));
            if (SUCCEEDED(hr)) {
                ++*delivered;
            } else {
                *lastFailure = hr;
            }
        }
    }
    return S_OK;
}

HRESULT TestServer::CallBack(ITestSink* sink, LONG number)
{
    if (sink == nullptr) {
        return E_POINTER;
    }
    ++counter_;
    Bstr text("call back");
    return sink->OnEvent(number, text.get(), 0, nullptr);
}

HRESULT TestServer::Counter(LONG* value)
{
    // Pre-increment, so the first call on a new server answers 1; CallBack adds to the same
    // counter.
    return answer(value, ++counter_);
}

HRESULT TestServer::LiveObjects(LONG* count)
{
    return answer(count, liveObjects().count());
}

HRESULT TestServer::WaitForLiveObjects(LONG count, LONG timeoutMs, LONG* left)
{
    if (left == nullptr) {
        return E_POINTER;
    }
    // S_FALSE on timeout; left reports the count at that moment either way.
    const bool reached = liveObjects().waitForAtMost(count, std::chrono::milliseconds(timeoutMs));
    *left = static_cast<LONG>(liveObjects().count());
    return reached ? S_OK : S_FALSE;
}

HRESULT TestServer::Block(LONG timeoutMs)
{
    std::unique_lock lock(mutex_);
    // Block waits for the generation to move past the value seen on entry, so an Unblock made
    // earlier does not free a later caller, and one Unblock frees every caller blocked now.
    const std::uint64_t seen = unblocks_;
    ++blocked_;
    // Wakes WaitForBlocked, which waits on the same condition variable for blocked_ to rise.
    changed_.notify_all();
    const bool released = changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
        [&] { return unblocks_ != seen; });
    --blocked_;
    return released ? S_OK : S_FALSE;
}

HRESULT TestServer::Unblock()
{
    std::lock_guard guard(mutex_);
    ++unblocks_;
    changed_.notify_all();
    return S_OK;
}

HRESULT TestServer::WaitForBlocked(LONG count, LONG timeoutMs)
{
    std::unique_lock lock(mutex_);
    // S_OK once at least `count` callers are parked in Block, S_FALSE if the timeout comes first.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return blocked_ >= count; }) ? S_OK
                                                                                                            : S_FALSE;
}

HRESULT TestServer::FillStorage(IUnknown* storage, LONG count)
{
    ComPtr<IStorage> target;
    // Any object that answers IStorage is accepted; a null storage also gives E_NOINTERFACE.
    if (storage == nullptr || FAILED(storage->QueryInterface(IID_IStorage, target.ReleaseAndGetVoidAddressOf()))) {
        return E_NOINTERFACE;
    }
    // One small stream per index, named as the EFS backup names its entries.
    for (LONG i = 0; i < count; ++i) {
        char name[16];
        // Eight hex digits: index 26 gives "0000001A".
        std::snprintf(name, sizeof name, "%08X", static_cast<unsigned>(i));
        ComPtr<IStream> stream;
        HRESULT hr = target->CreateStream(name, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0,
            stream.GetAddressOf());
        if (FAILED(hr)) {
            return hr;
        }
        // Eight bytes per stream: index 5 writes {5, 15}.
        const std::uint32_t content[2] = {static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i) * 3u};
        ULONG written = 0;
        hr = stream->Write(content, sizeof content, &written);
        if (FAILED(hr) || written != sizeof content) {
            // A short write with a success code is reported as STG_E_WRITEFAULT.
            return FAILED(hr) ? hr : STG_E_WRITEFAULT;
        }
    }
    // One Commit after all the streams, so the count covers every stream at once.
    return target->Commit(0);
}

HRESULT TestServer::ReopenStorage(IUnknown* storage, LONG count)
{
    ComPtr<IStorage> target;
    if (storage == nullptr || FAILED(storage->QueryInterface(IID_IStorage, target.ReleaseAndGetVoidAddressOf()))) {
        return E_NOINTERFACE;
    }
    // A thread of its own starts a chain of its own, as an agent's
    // operation thread does: nobody in the caller's process waits in it.
    HRESULT result = S_OK;
    // result is captured by reference, which holds because join comes before the return; the loop
    // stops at the first failure, and each child is released at the end of its pass.
    std::thread reopening([&] {
        for (LONG i = 0; i < count && SUCCEEDED(result); ++i) {
            ComPtr<IStorage> child;
            result = target->OpenStorage("child", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0,
                child.GetAddressOf());
        }
    });
    reopening.join();
    return result;
}

HRESULT TestServer::Exit()
{
    // Without an onExit handler, Exit does nothing and succeeds.
    if (onExit) {
        onExit();
    }
    return S_OK;
}

} // namespace vemo::com::rpc::test
