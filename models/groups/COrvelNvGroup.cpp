/*
 * Implements an NV item group object that holds records keyed by item and index in held_. It fills
 * them from a phone, from a ZRN configuration IStorage or from an NV image IStream, and writes
 * them back to the same three places. A phone transfer sends one request per key through
 * IOrvelModServiceProgramming and lists each in pending_. It then waits on replied_ until
 * PhoneResponse has matched every reply or the bound runs out. Send failures, failed statuses and
 * lost replies become the count get_CmdFailCount returns. The kind slots edit single fields of
 * held records, and mutex_ guards held_, pending_, failed_ and lastFailCount_.
 */
#include "models/groups/COrvelNvGroup.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "agents/download/backup/CZrnPhoneStorage.h"
#include "com/com_ptr.h"
#include "com/safearray.h"
#include "com/variant.h"
#include "interfaces/orvel_modules.h"
#include "models/framework/NvImageReader.h"
#include "models/framework/NvImageWriter.h"
#include "models/groups/group_controls.h"
#include "protocol/diag_commands.h"
#include "protocol/nv.h"

namespace vemo::models::groups {
namespace {

namespace nv = protocol::nv;

constexpr std::uint8_t kNvRead = protocol::DIAG_NV_READ_F;
constexpr std::uint8_t kNvWrite = protocol::DIAG_NV_WRITE_F;
// Carrier records are item 282 at indices 0 to 2. A held record keeps the index in byte 0 and 100
// data bytes after it.
constexpr std::uint16_t kCarrierItem = 282;
constexpr std::size_t kCarrierRecords = 3;
constexpr std::size_t kCarrierBytes = 100;

// The slot numbers of the contract, for the test controls.
enum ContractSlot { kLoadFromPhone = 3, kSaveToPhone, kPhoneResponse, kCmdFailCount, kLoadStorage, kSaveStorage };
// A kind slot n is reported to the test controls as 100 + n.
constexpr int kKindSlot = 100;

// The layouts the list slots write into (data byte offset, stride, slots).
constexpr std::size_t kHomeSidAt = 1;
constexpr std::size_t kHomeNidAt = 3;
constexpr std::size_t kPairStride = 4;
constexpr short kHomePairs = 4;
constexpr short kLockSids = 4;
// Pairs of item 38: SID at 17 + 4j and NID at 19 + 4j. For example, the SID of pair 3 sits at byte
// 29.
constexpr std::size_t kSidAt = 17;
constexpr std::size_t kNidAt = 19;
constexpr short kPairs = 4;
// Lock SIDs sit two bytes apart from byte 1, six of them filling bytes 1 to 12. Byte 13 holds one
// flag bit per lock.
constexpr std::size_t kLockAt = 1;
constexpr std::size_t kLockStride = 2;
constexpr short kLocks = 6;
constexpr std::size_t kLockFlagsAt = 13;

std::string hex(const VARIANT& value)
{
    // Formats in decimal despite its name: an I2 as "I2:<value>", any other variant as "vt<type>".
    // The result is only logged.
    return value.vt == VT_I2 ? "I2:" + std::to_string(value.iVal) : "vt" + std::to_string(value.vt);
}

// `body` on the medium as the interface its storage type needs (a ZRN
// configuration's IStorage, an NV image's IStream); E_NOINTERFACE without.
template <class I, class Body> HRESULT onMedium(IUnknown* medium, Body body)
{
    com::ComPtr<I> typed;
    // The QueryInterface result is not checked; an unsupported interface leaves `typed` null,
    // which gives E_NOINTERFACE.
    medium->QueryInterface(com::uuidOf<I>(), typed.ReleaseAndGetVoidAddressOf());
    return typed ? body(typed.Get()) : E_NOINTERFACE;
}

} // namespace

COrvelNvGroup::COrvelNvGroup(const GroupClass& row)
    : row_(row)
{
}

bool COrvelNvGroup::findKindInterface(REFIID iid, void** out, HRESULT& hr)
{
    // Answers only the interface of this row's kind. For any other iid it returns false, leaving
    // `out` and `hr` untouched.
    if (!IsEqualGUID(iid, groupInterface(row_.kind))) {
        return false;
    }
    IUnknown* pointer = nullptr;
    switch (row_.kind) {
        // clang-format off
#define VEMO_KIND(n)                                                                                                   \
    case n: pointer = static_cast<IOrvelNvGroup##n*>(this); break;
        // Expands to one case per kind from 1 to 30. Each case casts `this` to that kind's
        // interface so the pointer points at the right base.
        VEMO_KIND(1) VEMO_KIND(2) VEMO_KIND(3) VEMO_KIND(4) VEMO_KIND(5) VEMO_KIND(6) VEMO_KIND(7) VEMO_KIND(8)
        VEMO_KIND(9) VEMO_KIND(10) VEMO_KIND(11) VEMO_KIND(12) VEMO_KIND(13) VEMO_KIND(14) VEMO_KIND(15) VEMO_KIND(16)
        VEMO_KIND(17) VEMO_KIND(18) VEMO_KIND(19) VEMO_KIND(20) VEMO_KIND(21) VEMO_KIND(22) VEMO_KIND(23) VEMO_KIND(24)
        VEMO_KIND(25) VEMO_KIND(26) VEMO_KIND(27) VEMO_KIND(28) VEMO_KIND(29) VEMO_KIND(30)
#undef VEMO_KIND
        default: return false;
        // clang-format on
    }
    // The pointer handed out carries its own reference, as COM requires.
    pointer->AddRef();
    *out = pointer;
    hr = S_OK;
    return true;
}

// Plain items get index 0. An indexed item with count 0 gets one index per NAM of the row; for
// example, nams 2 gives indices 0 and 1. The set orders the keys and drops duplicates.
std::set<COrvelNvGroup::Key> COrvelNvGroup::rowKeys() const
{
    std::set<Key> keys;
    const auto& kind = groupKind(row_.kind);
    for (const auto item : kind.plain) {
        keys.insert({item, 0});
    }
    for (const auto& indexed : kind.indexed) {
        const std::uint8_t count = indexed.count != 0 ? indexed.count : row_.nams;
        for (std::uint8_t index = 0; index < count; ++index) {
            keys.insert({indexed.item, index});
        }
    }
    return keys;
}

std::map<COrvelNvGroup::Key, COrvelNvGroup::Record> COrvelNvGroup::heldItems()
{
    std::lock_guard guard(mutex_);
    // Returns a copy taken under the lock, so callers can go over it without holding mutex_.
    return held_;
}

std::optional<HRESULT> COrvelNvGroup::enter(int slot, const std::string& text)
{
    logCall(row_.kind, text);
    // Every logged call can be forced to fail by the test controls. Such a failure is returned
    // before the caller does any work.
    return failCall(row_.kind, slot);
}

std::optional<HRESULT> COrvelNvGroup::enter(int slot, const std::string& text, const void* required)
{
    if (const auto fail = enter(slot, text)) {
        return fail;
    }
    // A forced failure wins over E_POINTER for a null argument.
    return required == nullptr ? std::optional<HRESULT>(E_POINTER) : std::nullopt;
}

HRESULT COrvelNvGroup::unusedSlot(int slot)
{
    if (const auto fail = enter(kKindSlot + slot, "Slot" + std::to_string(slot))) {
        return *fail;
    }
    // Still logged and still open to a forced failure, but otherwise always E_NOTIMPL.
    return E_NOTIMPL;
}

// ------------------------------------------------------------ phone

short COrvelNvGroup::transfer(IUnknown* module, std::uint8_t command, SHORT instanceId, LONG callbackCode)
{
    // A null module, or one without the interface, leaves `programming` null. Every send then
    // fails with E_NOINTERFACE and counts as a send failure.
    com::ComPtr<IOrvelModServiceProgramming> programming;
    if (module != nullptr) {
        module->QueryInterface(IID_IOrvelModServiceProgramming, programming.ReleaseAndGetVoidAddressOf());
    }
    std::vector<std::pair<Key, Record>> work;
    {
        std::lock_guard guard(mutex_);
        // Each transfer starts with an empty pending_ and a zeroed failed_, so counts from an
        // earlier transfer do not carry over.
        pending_.clear();
        failed_ = 0;
        if (command == kNvRead) {
            for (const auto& key : rowKeys()) {
                work.push_back({key, Record{}});
            }
        } else {
            // Only what the group holds is written.
            work.assign(held_.begin(), held_.end());
        }
        for (const auto& entry : work) {
            pending_.push_back({command, entry.first});
        }
    }
    // Nothing to send returns 0 at once, without waiting.
    if (work.empty()) {
        return 0;
    }
    short sendFailures = 0;
    // Requests go out without the lock held, so PhoneResponse can take mutex_ and match replies
    // while later requests are still being sent.
    for (auto& [key, record] : work) {
        HRESULT hr = E_NOINTERFACE;
        if (programming) {
            if (command == kNvRead) {
                hr = programming->RequestNVItem(nullptr, key.first, key.second, instanceId,
                    static_cast<ULONG>(callbackCode));
            } else {
                hr = programming->SendNVItem(nullptr, key.first, record.data(), instanceId,
                    static_cast<ULONG>(callbackCode));
            }
        }
        if (FAILED(hr)) {
            // A request that never left is a failed command, not a reply
            // to wait for.
            std::lock_guard guard(mutex_);
            // A structured binding cannot be captured by every compiler we
            // build with: the lambda gets its own copy of the key.
            const auto at = std::find_if(pending_.begin(), pending_.end(),
                [sent = key](const Pending& p) { return p.key == sent; });
            // Only a key still pending is counted, so one failure is never counted twice.
            if (at != pending_.end()) {
                pending_.erase(at);
                ++sendFailures;
            }
        }
    }
    std::unique_lock guard(mutex_);
    // The wait bound grows with the number of requests. For example, 5 keys allow up to five times
    // replyWait().
    const auto bound = replyWait() * static_cast<long>(work.size());
    // The predicate returns at once if every reply already came, and it guards against spurious
    // wakeups.
    replied_.wait_for(guard, bound, [&] { return pending_.empty(); });
    // A lost reply is a failed command.
    const short lost = static_cast<short>(pending_.size());
    // Cleared so that a reply arriving after the wait matches nothing and changes no count.
    pending_.clear();
    // For example, 2 failed statuses, 1 lost reply and 1 send failure give 4.
    return static_cast<short>(failed_ + lost + sendFailures);
}

HRESULT COrvelNvGroup::phoneCall(int slot, const char* name, IUnknown* module, std::uint8_t command, SHORT instanceId,
    LONG callbackCode)
{
    if (const auto fail = enter(slot,
            std::string(name) + " instance=" + std::to_string(instanceId) + " callback=" + std::to_string(callbackCode),
            module)) {
        return *fail;
    }
    // Once entered, the call returns S_OK; the transfer's outcome is reported only through
    // lastFailCount_.
    const short failed = transfer(module, command, instanceId, callbackCode);
    std::lock_guard guard(mutex_);
    lastFailCount_ = failed;
    return S_OK;
}

HRESULT COrvelNvGroup::LoadFromPhone(IUnknown* pPhoneNV, IUnknown*, IUnknown*, BSTR, SHORT instanceId,
    LONG callbackCode)
{
    // The code is never logged.
    return phoneCall(kLoadFromPhone, "LoadFromPhone", pPhoneNV, kNvRead, instanceId, callbackCode);
}

HRESULT COrvelNvGroup::SaveToPhone(IUnknown* pPhone, IUnknown*, BSTR, SHORT instanceId, LONG callbackCode)
{
    return phoneCall(kSaveToPhone, "SaveToPhone", pPhone, kNvWrite, instanceId, callbackCode);
}

HRESULT COrvelNvGroup::PhoneResponse(IUnknown*, IUnknown*, SAFEARRAY** pPhResponse)
{
    // Not logged, unlike the other entry points; only a forced failure applies.
    if (const auto fail = failCall(row_.kind, kPhoneResponse)) {
        return *fail;
    }
    if (pPhResponse == nullptr || *pPhResponse == nullptr) {
        return E_POINTER;
    }
    SAFEARRAY* array = *pPhResponse;
    LONG lower = 0;
    // If the bound calls fail, lower 0 and upper -1 give a size of 0.
    LONG upper = -1;
    SafeArrayGetLBound(array, 1, &lower);
    SafeArrayGetUBound(array, 1, &upper);
    const auto size = static_cast<std::size_t>(std::max<LONG>(0, upper - lower + 1));
    void* raw = nullptr;
    if (FAILED(SafeArrayAccessData(array, &raw))) {
        return E_INVALIDARG;
    }
    // The bytes are copied and the array released before the packet is parsed.
    std::vector<std::uint8_t> packet(static_cast<std::uint8_t*>(raw), static_cast<std::uint8_t*>(raw) + size);
    SafeArrayUnaccessData(array);
    const auto reply = nv::RecordView::of(packet);
    // A packet the view does not accept, or any command other than NV read or write, is ignored
    // with S_OK.
    if (!reply || (reply->command() != kNvRead && reply->command() != kNvWrite)) {
        // Not one of ours: nothing to do.
        return S_OK;
    }
    const std::uint16_t item = reply->item();
    const std::uint16_t status = reply->status();
    std::lock_guard guard(mutex_);
    // Plain items carry no index: match the first outstanding request of
    // the item whose index agrees, or any index for a plain item.
    const auto at = std::find_if(pending_.begin(), pending_.end(), [&](const Pending& p) {
        // Both command and item must agree. For an indexed item the first data byte of the reply
        // must also equal the pending key's index.
        if (p.command != reply->command() || p.key.first != item) {
            return false;
        }
        const bool indexed = std::any_of(groupKind(row_.kind).indexed.begin(), groupKind(row_.kind).indexed.end(),
            [&](const IndexedItem& i) { return i.item == item; });
        return !indexed || p.key.second == reply->data()[0];
    });
    // A reply matching nothing pending, such as a late or duplicate one, is dropped.
    if (at == pending_.end()) {
        return S_OK;
    }
    const Key key = at->key;
    pending_.erase(at);
    if (reply->command() == kNvRead) {
        // A read that succeeds replaces the held record with the reply's data; a status other than
        // done or not-active counts as a failure.
        if (status == nv::kStatusDone) {
            Record record{};
            std::ranges::copy(reply->data(), record.begin());
            held_[key] = record;
        } else if (status == nv::kStatusNotActive) {
            // Never written: not held, not a failure.
            held_.erase(key);
        } else {
            ++failed_;
        }
    } else if (status != nv::kStatusDone) {
        // A write counts as a failure for any status but done.
        ++failed_;
    }
    if (pending_.empty()) {
        // The last matched reply wakes the waiting transfer.
        replied_.notify_all();
    }
    return S_OK;
}

HRESULT COrvelNvGroup::get_CmdFailCount(SHORT* pVal)
{
    if (const auto fail = enter(kCmdFailCount, "CmdFailCount", pVal)) {
        return *fail;
    }
    // A count forced by the test controls takes precedence over the stored one.
    if (const auto forced = cmdFailCountOverride(row_.kind)) {
        *pVal = *forced;
        return S_OK;
    }
    std::lock_guard guard(mutex_);
    *pVal = lastFailCount_;
    return S_OK;
}

// ------------------------------------------------------------ storages

HRESULT COrvelNvGroup::LoadFromStorage(IUnknown* pStorage, LONG storageType, IUnknown*)
{
    if (const auto fail = enter(kLoadStorage, "LoadFromStorage type=" + std::to_string(storageType), pStorage)) {
        return *fail;
    }
    // Type 0 is a ZRN configuration as IStorage and type 1 an NV image as IStream. Any other type
    // is E_INVALIDARG.
    switch (storageType) {
    case 0: return onMedium<IStorage>(pStorage, [this](IStorage* storage) { return loadFromZrn(storage); });
    case 1: return onMedium<IStream>(pStorage, [this](IStream* stream) { return loadFromImage(stream); });
    default: return E_INVALIDARG;
    }
}

HRESULT COrvelNvGroup::SaveToStorage(IUnknown* pStorage, LONG storageType, IUnknown*)
{
    if (const auto fail = enter(kSaveStorage, "SaveToStorage type=" + std::to_string(storageType), pStorage)) {
        return *fail;
    }
    switch (storageType) {
    case 0: return onMedium<IStorage>(pStorage, [this](IStorage* storage) { return saveToZrn(storage); });
    case 1: return onMedium<IStream>(pStorage, [this](IStream* stream) { return saveToImage(stream); });
    default: return E_INVALIDARG;
    }
}

HRESULT COrvelNvGroup::loadFromZrn(IStorage* configuration)
{
    CZrnPhoneStorage zrn;
    if (!zrn.Attach(configuration, true)) {
        return E_FAIL;
    }
    // An item the file lacks is simply not loaded; a record of one of the
    // group's items that is there but cannot be read (cut short, another
    // item's record) fails the load, and the group keeps what it held.
    const auto keys = rowKeys();
    std::set<WORD> items;
    for (const auto& key : keys) {
        items.insert(key.first);
    }
    // The first pass reads every record of each of the group's items by position. Any unreadable
    // record fails the load before held_ is touched.
    for (const WORD item : items) {
        const int records = zrn.CountIndexes(item);
        for (int position = 0; position < records; ++position) {
            Record record{};
            WORD status = 0;
            WORD index = 0;
            if (!zrn.ReadItemAt(static_cast<DWORD>(position), item, record.data(), &status, &index)) {
                zrn.Detach(false);
                return STG_E_DOCFILECORRUPT;
            }
        }
    }
    std::map<Key, Record> found;
    // The second pass reads by key; a key the file lacks is skipped.
    for (const auto& key : keys) {
        Record record{};
        WORD status = 0;
        if (zrn.ReadItem(key.first, record.data(), &status, key.second)) {
            found[key] = record;
        }
    }
    zrn.Detach(false);
    std::lock_guard guard(mutex_);
    // Found records overwrite held ones; held keys that were not found stay as they were.
    for (auto& [key, record] : found) {
        held_[key] = record;
    }
    return S_OK;
}

HRESULT COrvelNvGroup::saveToZrn(IStorage* configuration)
{
    const auto items = heldItems();
    // With nothing held the storage is never attached and stays untouched.
    if (items.empty()) {
        return S_OK;
    }
    CZrnPhoneStorage zrn;
    if (!zrn.Attach(configuration, false)) {
        return E_FAIL;
    }
    for (const auto& [key, record] : items) {
        // The status is set to the record length before each write.
        WORD status = CZrnPhoneStorage::kRecordLength;
        if (!zrn.WriteItem(key.first, record.data(), &status, key.second)) {
            zrn.Detach(false);
            return STG_E_WRITEFAULT;
        }
    }
    if (!zrn.CommitAll()) {
        zrn.Detach(false);
        return STG_E_WRITEFAULT;
    }
    // Detach(true) comes only after every write and CommitAll succeeded. Every failure path
    // detaches with false.
    zrn.Detach(true);
    return S_OK;
}

// The groups of one save build one image in the stream: the first begins it,
// each later one adds its records where the last left off. A group that
// holds nothing still leaves a whole image, so that a save of a model that
// holds nothing is an empty image rather than an empty stream.
HRESULT COrvelNvGroup::saveToImage(IStream* stream)
{
    NvImageWriter writer;
    HRESULT hr = writer.Open(stream);
    if (FAILED(hr)) {
        // A stream the writer cannot open is returned as is, before any record is written.
        return hr;
    }
    for (const auto& [key, record] : heldItems()) {
        // A record the image cannot carry as it is fails the save: an
        // image without one of the group's items is no copy of the phone.
        if (FAILED(writer.WriteItem(key.first, record))) {
            // The save returns here without calling Commit.
            return STG_E_CANTSAVE;
        }
    }
    return writer.Commit();
}

HRESULT COrvelNvGroup::loadFromImage(IStream* stream)
{
    NvImageReader reader;
    // The reader takes over a reference of its own.
    stream->AddRef();
    HRESULT hr = reader.Open(stream);
    if (FAILED(hr)) {
        // On a failed Open, held_ stays as it was.
        return hr;
    }
    std::map<Key, Record> found;
    for (const auto& key : rowKeys()) {
        Record record{};
        if (key.first == kCarrierItem) {
            // The carrier records are read from the carrier buffer below, not as items.
            continue;
        }
        if (SUCCEEDED(reader.ReadItem(key.first, record.data(), key.second))) {
            found[key] = record;
        }
    }
    // The carrier records come whole from the reader's carrier buffer.
    if (rowKeys().count({kCarrierItem, 0}) != 0) {
        std::uint16_t size = 0;
        if (SUCCEEDED(reader.GetCarrierInfoSize(&size)) && size == kCarrierRecords * kCarrierBytes) {
            std::array<std::uint8_t, kCarrierRecords * kCarrierBytes> info{};
            reader.GetCarrierInfo(info.data());
            for (std::uint8_t i = 0; i < kCarrierRecords; ++i) {
                Record record{};
                record[0] = i;
                std::memcpy(record.data() + 1, info.data() + kCarrierBytes * i, kCarrierBytes);
                found[{kCarrierItem, i}] = record;
            }
        }
    }
    // The reader's buffers are freed before the lock is taken to merge the records.
    reader.FreeBuffers();
    std::lock_guard guard(mutex_);
    for (auto& [key, record] : found) {
        held_[key] = record;
    }
    return S_OK;
}

// ------------------------------------------------------------ kind slots

HRESULT COrvelNvGroup::heldCount(int slot, std::uint16_t item, short slots, SHORT* count)
{
    if (const auto fail = enter(kKindSlot + slot, "Slot" + std::to_string(slot), count)) {
        return *fail;
    }
    std::lock_guard guard(mutex_);
    // Any held record of the item reports the full number of slots, otherwise 0. For example, any
    // item 259 record gives 4.
    const bool held = std::any_of(held_.begin(), held_.end(),
        [&](const auto& entry) { return entry.first.first == item; });
    *count = held ? slots : 0;
    return S_OK;
}

// The caller must hold mutex_. A missing record is created zeroed, with byte 0 set to the NAM, and
// is held from then on.
COrvelNvGroup::Record& COrvelNvGroup::heldRecord(std::uint16_t item, SHORT nam)
{
    const Key key{item, static_cast<std::uint8_t>(nam)};
    auto found = held_.find(key);
    if (found == held_.end()) {
        Record record{};
        record[0] = static_cast<std::uint8_t>(nam);
        found = held_.emplace(key, record).first;
    }
    return found->second;
}

HRESULT COrvelNvGroup::recordSlot(int slot, const std::string& value)
{
    // Logs the value and returns a forced failure or S_OK; no argument is checked or stored.
    return enter(kKindSlot + slot, "Slot" + std::to_string(slot) + " " + value).value_or(S_OK);
}

HRESULT COrvelNvGroup::putListValue(int slot, std::uint16_t item, std::size_t offset, std::size_t slots, SHORT nam,
    LONG index, const VARIANT& value)
{
    if (const auto fail = enter(kKindSlot + slot,
            "Slot" + std::to_string(slot) + " nam=" + std::to_string(nam) + " index=" + std::to_string(index)
                + " value=" + hex(value))) {
        return *fail;
    }
    // Only VT_I2 values are taken, with the NAM in [0, nams) and the index in [0, slots). The
    // caller already clamped a negative index to 0 when computing the offset, and it is refused
    // here.
    if (value.vt != VT_I2 || nam < 0 || nam >= row_.nams || index < 0 || static_cast<std::size_t>(index) >= slots) {
        return E_INVALIDARG;
    }
    std::lock_guard guard(mutex_);
    Record& record = heldRecord(item, nam);
    const auto v = static_cast<std::uint16_t>(value.iVal);
    // Little-endian: for example, 0x1234 puts 0x34 at offset and 0x12 at offset + 1.
    record[offset] = static_cast<std::uint8_t>(v);
    record[offset + 1] = static_cast<std::uint8_t>(v >> 8);
    return S_OK;
}

HRESULT COrvelNvGroup::GetNamCount(SHORT* count)
{
    if (const auto fail = enter(kKindSlot + 10, "Slot10", count)) {
        return *fail;
    }
    // The NAMs of the name item the group holds.
    std::lock_guard guard(mutex_);
    *count = static_cast<SHORT>(
        std::count_if(held_.begin(), held_.end(), [](const auto& entry) { return entry.first.first == 43; }));
    return S_OK;
}

HRESULT COrvelNvGroup::PutPrlNam(SHORT nam)
{
    if (const auto fail = enter(kKindSlot + 17, "Slot17 nam=" + std::to_string(nam))) {
        return *fail;
    }
    // Only checks the range 0 to 3 and stores nothing.
    return nam >= 0 && nam < 4 ? S_OK : E_INVALIDARG;
}

HRESULT COrvelNvGroup::PutHomeSid(SHORT nam, LONG index, VARIANT value)
{
    // For example, index 2 writes bytes 9 and 10 of item 259 for that NAM.
    return putListValue(24, 259, kHomeSidAt + kPairStride * static_cast<std::size_t>(std::max<LONG>(index, 0)),
        kHomePairs, nam, index, value);
}

HRESULT COrvelNvGroup::PutHomeNid(SHORT nam, LONG index, VARIANT value)
{
    return putListValue(26, 259, kHomeNidAt + kPairStride * static_cast<std::size_t>(std::max<LONG>(index, 0)),
        kHomePairs, nam, index, value);
}

HRESULT COrvelNvGroup::PutLockSid(SHORT nam, LONG index, VARIANT value)
{
    const auto j = static_cast<std::size_t>(std::max<LONG>(index, 0));
    // Kind 15 writes the six two-byte locks of item 13. Other kinds write the SID positions of the
    // four pairs of item 255.
    if (row_.kind == 15) {
        return putListValue(12, 13, kLockAt + kLockStride * j, kLocks, nam, index, value);
    }
    return putListValue(28, 255, kHomeSidAt + kPairStride * j, kLockSids, nam, index, value);
}

HRESULT COrvelNvGroup::PutSid(SHORT nam, LONG index, VARIANT value)
{
    return putListValue(8, 38, kSidAt + kPairStride * static_cast<std::size_t>(std::max<LONG>(index, 0)), kPairs, nam,
        index, value);
}

HRESULT COrvelNvGroup::PutNid(SHORT nam, LONG index, VARIANT value)
{
    // For example, index 3 writes bytes 31 and 32 of item 38.
    return putListValue(10, 38, kNidAt + kPairStride * static_cast<std::size_t>(std::max<LONG>(index, 0)), kPairs, nam,
        index, value);
}

HRESULT COrvelNvGroup::PutLockFlag(SHORT nam, LONG index, VARIANT value)
{
    if (const auto fail = enter(kKindSlot + 14,
            "Slot14 nam=" + std::to_string(nam) + " index=" + std::to_string(index) + " value=" + hex(value))) {
        return *fail;
    }
    // Both I2 and BOOL are taken; any nonzero value sets the flag.
    if (value.vt != VT_I2 && value.vt != VT_BOOL) {
        return E_INVALIDARG;
    }
    if (nam < 0 || nam >= row_.nams || index < 0 || index >= kLocks) {
        return E_INVALIDARG;
    }
    std::lock_guard guard(mutex_);
    const bool on = value.vt == VT_BOOL ? value.boolVal != 0 : value.iVal != 0;
    auto& flags = heldRecord(13, nam)[kLockFlagsAt];
    // Sets or clears bit `index` of byte 13. For example, index 2 switched on ORs in 4.
    flags = static_cast<std::uint8_t>(on ? flags | (1u << index) : flags & ~(1u << index));
    return S_OK;
}

HRESULT COrvelNvGroup::GetHomePairCount(SHORT* count)
{
    return heldCount(35, 259, kHomePairs, count);
}

HRESULT COrvelNvGroup::GetLockCount(SHORT* count)
{
    // Kind 15 counts the six locks of item 13; other kinds count the four SIDs of item 255.
    return row_.kind == 15 ? heldCount(20, 13, kLocks, count) : heldCount(36, 255, kLockSids, count);
}

HRESULT COrvelNvGroup::GetPairCount(SHORT* count)
{
    return heldCount(19, 38, kPairs, count);
}

HRESULT COrvelNvGroup::GetCarrierBranding(BYTE* data)
{
    if (const auto fail = enter(kKindSlot + 53, "Slot53", data)) {
        return *fail;
    }
    std::lock_guard guard(mutex_);
    // `data` must hold 300 bytes. Records that are not held read as zeros.
    std::memset(data, 0, kCarrierRecords * kCarrierBytes);
    for (std::uint8_t i = 0; i < kCarrierRecords; ++i) {
        if (const auto found = held_.find({kCarrierItem, i}); found != held_.end()) {
            std::memcpy(data + kCarrierBytes * i, found->second.data() + 1, kCarrierBytes);
        }
    }
    return S_OK;
}

HRESULT COrvelNvGroup::PutCarrierBranding(BYTE* data)
{
    if (const auto fail = enter(kKindSlot + 54, "Slot54", data)) {
        return *fail;
    }
    std::lock_guard guard(mutex_);
    // All three records are replaced, whatever was held before.
    for (std::uint8_t i = 0; i < kCarrierRecords; ++i) {
        Record record{};
        record[0] = i;
        std::memcpy(record.data() + 1, data + kCarrierBytes * i, kCarrierBytes);
        held_[{kCarrierItem, i}] = record;
    }
    return S_OK;
}

// The configuration slots: kept in the call log (the module's trace), no
// effect on the items.
HRESULT COrvelNvGroup::PutFeatureFlag(SHORT flag)
{
    // The slot reported depends on the kind; no item changes.
    const int slot = row_.kind == 5 ? 34 : 18;
    return recordSlot(slot, std::to_string(flag));
}

HRESULT COrvelNvGroup::PutSecondFeatureFlag(SHORT flag)
{
    const int slot = row_.kind == 7 ? 28 : row_.kind == 8 ? 55 : 17;
    return recordSlot(slot, std::to_string(flag));
}

HRESULT COrvelNvGroup::PutSecondFeatureValue(LONG value)
{
    const int slot = row_.kind == 23 ? 14 : 10;
    return recordSlot(slot, std::to_string(value));
}

HRESULT COrvelNvGroup::PutFirstConstant(LONG value)
{
    return recordSlot(6, std::to_string(value));
}

HRESULT COrvelNvGroup::PutSecondConstant(LONG value)
{
    return recordSlot(8, std::to_string(value));
}

HRESULT COrvelNvGroup::PutConstant(LONG value)
{
    return recordSlot(24, std::to_string(value));
}

HRESULT COrvelNvGroup::PutItem372(VARIANT value)
{
    if (const auto fail = enter(kKindSlot + 4, "Slot4 " + hex(value))) {
        return *fail;
    }
    // Accepts an I2 or an empty variant and stores nothing.
    return value.vt == VT_I2 || value.vt == VT_EMPTY ? S_OK : E_INVALIDARG;
}

HRESULT COrvelNvGroup::PutPhoneValue(VARIANT value)
{
    // Logs the variant's type or value under slot 22 and stores nothing.
    return recordSlot(22, hex(value));
}

} // namespace vemo::models::groups
