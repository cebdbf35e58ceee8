/*
 * Shared model helpers: a temporary compound file for voice data, per-NAM roaming-list streams,
 * and the loading of item 372 into NV group 19. Roaming-list streams come from the phone or from a
 * caller's stream, are kept under prlMutex_, and later go to the phone or into a backup storage
 * through CZrnPhoneStorage. Voice data is backed up from the phone's EFS into tempStorage_ under
 * VR_Backup and copied to a caller's storage. A caller's VR_Backup is copied into VR_FromZRN, from
 * which RestoreVoiceData writes back to the phone. The voice methods need CreateTempStorage to
 * have run first.
 */
#include "models/framework/OrvelModelBase.h"

#include <array>
#include <cstring>

#include "agents/download/backup/CZrnPhoneStorage.h"
#include "com/activation.h"
#include "com/com_error.h"
#include "com/memory_stream.h"
#include "com/variant.h"
#include "interfaces/orvel_efs.h"
#include "models/framework/CEfsTransferStorage.h"
#include "models/framework/model_calls.h"
#include "models/framework/phone_result.h"
#include "platform/folders.h"
#include "platform/log.h"
#include "protocol/byte_io.h"
#include "protocol/nv.h"

namespace vemo::models {
namespace {

constexpr DWORD kReadMode = STGM_SHARE_EXCLUSIVE | STGM_READ;
constexpr const char* kVoiceBackup = "VR_Backup";
constexpr const char* kVoiceFromBackup = "VR_FromZRN";
constexpr const char* kVoiceState = "uivrState.dat";
constexpr const char* kVoiceFolder = "VoiceDB";
constexpr WORD kRoamingListItem = 231; // NV_MRU2_TABLE_I
constexpr WORD kItem217 = 217; // beside item 231 where a class writes it (zrnItem217)
// Roaming-list streams exist for NAMs 0 and 1 only.
constexpr int kNams = 2;

// The phone's EFS module, empty where the phone has no EFS (voice data then
// has nothing to move).
com::ComPtr<IOrvelModEfs> efsModuleIfPresent(IOrvelPhone* phone)
{
    // Failures throw a _com_error; a phone whose EFS module reports no EFS yields an empty pointer
    // rather than an error.
    if (phone == nullptr) {
        throw _com_error(E_POINTER);
    }
    com::ComPtr<IOrvelPhoneModule> module;
    com::check(phone->GetPhoneModule(pmEfs, 0, module.GetAddressOf()), phone, IID_IOrvelPhone);
    auto efs = demand<IOrvelModEfs>(module.Get());
    LONG available = 0;
    com::check(efs->get_HasEfs(&available), efs.Get(), IID_IOrvelModEfs);
    if (available == 0) {
        efs.Reset();
    }
    return efs;
}

bool efsFileExists(IOrvelModEfs* efs, const char* path)
{
    EfsFileAttributes attributes{};
    ULONG date = 0;
    ULONG size = 0;
    // Any failure of the attribute query counts as the file being absent.
    return SUCCEEDED(efs->GetFileAttributes(com::Bstr(path).get(), &attributes, &date, &size));
}

bool efsDirectoryHasEntries(IOrvelModEfs* efs, const char* path)
{
    // empty starts at 1, so a failed query counts as a directory with no entries.
    LONG empty = 1;
    return SUCCEEDED(efs->IsDirectoryEmpty(com::Bstr(path).get(), &empty)) && empty == 0;
}

HRESULT destroyElement(IStorage* storage, const char* name)
{
    if (storage == nullptr) {
        return E_POINTER;
    }
    const HRESULT hr = storage->DestroyElement(name);
    // A missing element counts as already removed.
    return hr == STG_E_FILENOTFOUND ? S_OK : hr;
}

// Replaces `name` in `dest` by a copy of `name` in `src`, or removes it from
// `dest` when `src` has none.
HRESULT copyStorage(IStorage* src, const char* name, IStorage* dest, const char* destName)
{
    if (src == nullptr) {
        return E_POINTER;
    }
    com::ComPtr<IStorage> from;
    HRESULT hr = src->OpenStorage(name, nullptr, kReadMode, nullptr, 0, from.GetAddressOf());
    // A source without the element removes it from dest, so dest never keeps an element the source
    // lacks.
    if (hr == STG_E_FILENOTFOUND) {
        return destroyElement(dest, destName);
    }
    if (FAILED(hr)) {
        return hr;
    }
    if (dest == nullptr) {
        return E_POINTER;
    }
    com::ComPtr<IStorage> to;
    if (hr = dest->CreateStorage(destName, kCreateMode, 0, 0, to.GetAddressOf()); FAILED(hr)) {
        return hr;
    }
    // The new storage is filled with the whole contents of the source storage.
    return from->CopyTo(0, nullptr, nullptr, to.Get());
}

void putItem372(IUnknown* group, const VARIANT& value)
{
    auto group19 = demand<IOrvelNvGroup19>(group);
    com::Variant copy(value);
    com::check(group19->PutItem372(copy), group19.Get(), IID_IOrvelNvGroup19);
}

// Without a value the VARIANT stays VT_EMPTY.
VARIANT item372Variant(bool present, std::int16_t value)
{
    VARIANT variant;
    VariantInit(&variant);
    if (present) {
        variant.vt = VT_I2;
        variant.iVal = value;
    }
    return variant;
}

} // namespace

// Aggregation requires asking for IUnknown; member takes the returned reference without adding
// another.
void CreateAggregatedNvGroup(REFCLSID clsid, com::ComPtr<IUnknown>& member, IUnknown* outer)
{
    IUnknown* inner = nullptr;
    com::check(CoCreateInstance(clsid, outer, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&inner)));
    if (inner == nullptr) {
        throw _com_error(E_NOINTERFACE);
    }
    member.Attach(inner);
}

OrvelModelBase::~OrvelModelBase()
{
    tempStorage_.Reset();
}

// An empty path means the folder could not be found or made; CreateTempStorage turns that into
// E_FAIL.
std::filesystem::path OrvelModelBase::temporaryFolder()
{
    auto runtime = platform::runtimeDirectory();
    if (!runtime.ok()) {
        return {};
    }
    auto folder = platform::ensurePrivateDirectory(*runtime / "models");
    return folder.ok() ? *folder : std::filesystem::path();
}

HRESULT OrvelModelBase::CreateTempStorage()
{
    const auto folder = temporaryFolder();
    if (folder.empty()) {
        return E_FAIL;
    }
    auto file = platform::createUniqueFile(folder, "ZRT");
    if (!file.ok()) {
        VEMO_LOG_WARN("models: no temporary file: %s", file.error().message().c_str());
        return E_FAIL;
    }
    tempFileName_ = *file;
    tempStorage_.Reset();
    return createDocfile_(tempFileName_.c_str(), kCreateMode, 0, tempStorage_.GetAddressOf());
}

// tempStorage_ is released before the file is removed, so the compound file no longer holds it
// open.
void OrvelModelBase::DeleteTempStorage()
{
    tempStorage_.Reset();
    // The file goes whenever it was named, also when the compound file over
    // it could not be made.
    if (!tempFileName_.empty()) {
        std::error_code ignored;
        std::filesystem::remove(tempFileName_, ignored);
    }
    tempFileName_.clear();
}

// Returns a copy of the pointer taken under the lock; an out-of-range NAM gives an empty pointer.
com::ComPtr<IStream> OrvelModelBase::prlStream(int nam)
{
    if (nam < 0 || nam >= kNams) {
        return {};
    }
    std::lock_guard guard(prlMutex_);
    return prlStream_[nam];
}

void OrvelModelBase::setPrlStream(int nam, com::ComPtr<IStream> stream)
{
    // old is declared before the guard, so the replaced stream is released only after the mutex is
    // unlocked. nam must be 0 or 1, and callers check it.
    com::ComPtr<IStream> old;
    std::lock_guard guard(prlMutex_);
    old = std::exchange(prlStream_[nam], std::move(stream));
}

void OrvelModelBase::RequestPrlFromPhone(SHORT nam, IOrvelModServiceProgramming* sp)
{
    if (nam < 0 || nam >= kNams || sp == nullptr) {
        throw _com_error(nam < 0 || nam >= kNams ? E_INVALIDARG : E_POINTER);
    }
    auto stream = newMemoryStream();
    // The stream is stored before the request so the phone fills it in place.
    setPrlStream(nam, stream);
    const HRESULT result = sp->RequestPRL(nam, stream.Get());
    com::check(result, sp, IID_IOrvelModServiceProgramming);
    // com::check throws on failure, so any success other than S_OK reaches the lines below, drops
    // the list and is mapped.
    if (result == S_OK) {
        return;
    }
    setPrlStream(nam, nullptr); // no list for this NAM
    const PhoneResult mapped = mapPhoneResult(result);
    if (FAILED(mapped.hr)) {
        throw _com_error(mapped.hr);
    }
}

HRESULT OrvelModelBase::LoadPrl(SHORT nam, IUnknown* unk)
{
    if (unk == nullptr) {
        return E_POINTER;
    }
    if (nam < 0 || nam >= kNams) {
        return E_FAIL;
    }
    try {
        auto source = demand<IStream>(unk);
        auto copy = newMemoryStream();
        setPrlStream(nam, copy);
        // No list a phone takes is longer than the phone component's
        // largest roaming-list file: a longer source leaves no list.
        ULARGE_INTEGER read{};
        ULARGE_INTEGER written{};
        // At most one byte more than the limit is copied, so a longer source shows up as written >
        // kMaxRoamingListFile without being copied in full.
        const HRESULT copied = source->CopyTo(copy.Get(), com::ulargeInteger(kMaxRoamingListFile + 1), &read, &written);
        LARGE_INTEGER start{};
        // The copy is rewound before the copy result is checked, so a kept stream is read from its
        // start.
        copy->Seek(start, STREAM_SEEK_SET, nullptr);
        com::check(copied, source.Get(), IID_IStream);
        if (written.QuadPart > kMaxRoamingListFile) {
            setPrlStream(nam, nullptr);
            return E_FAIL;
        }
        return S_OK;
    } catch (...) {
        return caughtResult();
    }
}

void OrvelModelBase::SendPrlToPhone(LONG nam, IOrvelModServiceProgramming* sp, bool acceptCode60)
{
    auto stream = prlStream(static_cast<int>(nam));
    if (!stream) {
        return;
    }
    if (sp == nullptr) {
        throw _com_error(E_POINTER);
    }
    const HRESULT result = sp->SendPRL(static_cast<SHORT>(nam), stream.Get());
    if (result == S_OK) {
        return;
    }
    // A low word above kPhoneCodeBase is a phone code; it is rethrown as 0x8004 with that low word
    // unless it is the accepted code 60 and acceptCode60 is set.
    const auto low = static_cast<unsigned>(result) & 0xFFFFu;
    if (low > kPhoneCodeBase) {
        if (acceptCode60 && low - kPhoneCodeBase == kPhoneCodeAcceptedWrite) {
            return;
        }
        throw _com_error(static_cast<HRESULT>(0x80040000u | low));
    }
    com::check(result, sp, IID_IOrvelModServiceProgramming);
    // A positive result without a phone code stops the save too; the
    // method boundary makes it E_FAIL, never a success.
    throw _com_error(result);
}

// Returns -1 when the phone reports a nonzero status, and otherwise the first two data bytes.
SHORT OrvelModelBase::ReadServiceTableSize(IOrvelModServiceProgramming* sp)
{
    if (sp == nullptr) {
        throw _com_error(E_POINTER);
    }
    std::array<BYTE, protocol::nv::kDataSize> data{};
    SHORT status = 0;
    com::check(sp->GetNVItem(kServiceTableSizeItem, 0, data.data(), &status), sp, IID_IOrvelModServiceProgramming);
    if (status != 0) {
        return -1;
    }
    return static_cast<SHORT>(protocol::loadU16(data.data()));
}

void OrvelModelBase::LoadGroup19FromPhone(IUnknown* group, SHORT value, IUnknown* sp, IUnknown* phone,
    IUnknown* translate, BSTR spCode, SHORT instanceId, LONG code)
{
    // -1 stands for no value; so do 0x8000 to 0xFFFF.
    putItem372(group, item372Variant(value >= 0, value));
    auto contract = demand<IOrvelModelIntfLdSv>(group);
    com::check(contract->LoadFromPhone(sp, phone, translate, spCode, instanceId, code), contract.Get(),
        IID_IOrvelModelIntfLdSv);
}

void OrvelModelBase::LoadGroup19FromStorage(IUnknown* unk, LONG streamType, IUnknown* group, IUnknown* translate)
{
    if (streamType != 0) {
        return;
    }
    auto storage = query<IStorage>(unk);
    CZrnPhoneStorage accessor;
    if (storage && accessor.Attach(storage.Get(), true)) {
        std::array<BYTE, protocol::nv::kDataSize> data{};
        WORD status = 0;
        // The value is decoded either way but passed on as present only when the item was found.
        const bool found = accessor.ReadItem(kServiceTableSizeItem, data.data(), &status, 0);
        const auto value = static_cast<std::int16_t>(protocol::loadU16(data.data()));
        const VARIANT variant = item372Variant(found, value);
        // On an exception the accessor is detached without committing before the error goes on.
        try {
            putItem372(group, variant);
        } catch (...) {
            accessor.Detach(false);
            throw;
        }
        accessor.Detach(false);
    }
    auto contract = demand<IOrvelModelIntfLdSv>(group);
    com::check(contract->LoadFromStorage(unk, 0, translate), contract.Get(), IID_IOrvelModelIntfLdSv);
}

// For each NAM with a list, it writes the list, then item 217 when item217 is set, then item 231,
// each with the NAM in data[0]. The first failed write detaches the accessor and throws.
void writeZrnRoamingLists(CZrnPhoneStorage& accessor, int nams,
    const std::function<com::ComPtr<IStream>(int nam)>& listOf, bool item217)
{
    std::array<BYTE, protocol::nv::kDataSize> data{};
    for (int nam = 0; nam < nams; ++nam) {
        auto list = listOf(nam);
        if (!list) {
            continue;
        }
        requireZrnWrite(accessor, accessor.WriteRoamingList(list.Get(), static_cast<DWORD>(nam)));
        data[0] = static_cast<BYTE>(nam);
        WORD status = 0;
        if (item217) {
            requireZrnWrite(accessor, accessor.WriteItem(kItem217, data.data(), &status, static_cast<WORD>(nam)));
        }
        requireZrnWrite(accessor, accessor.WriteItem(kRoamingListItem, data.data(), &status, static_cast<WORD>(nam)));
    }
}

void requireZrnWrite(CZrnPhoneStorage& accessor, bool written)
{
    if (!written) {
        accessor.Detach(false);
        throw _com_error(STG_E_WRITEFAULT);
    }
}

// Detaches with commit only after CommitAll succeeds; a failed commit detaches without it and
// throws.
void commitZrnExtras(CZrnPhoneStorage& accessor)
{
    requireZrnWrite(accessor, accessor.CommitAll());
    accessor.Detach(true);
}

// A non-zero stream type, a source that is no IStorage or an accessor that cannot attach returns
// without writing anything.
void OrvelModelBase::SavePrlsToStorage(IUnknown* unk, LONG streamType)
{
    if (streamType != 0) {
        return;
    }
    com::ComPtr<IStorage> storage;
    if (unk == nullptr || FAILED(unk->QueryInterface(IID_IStorage, storage.ReleaseAndGetVoidAddressOf()))) {
        return;
    }
    CZrnPhoneStorage accessor;
    if (!accessor.Attach(storage.Get(), false)) {
        return;
    }
    writeZrnRoamingLists(
        accessor, kNams, [this](int nam) { return prlStream(nam); }, false);
    commitZrnExtras(accessor);
}

HRESULT OrvelModelBase::BackupVoiceData(IOrvelPhone* phone)
{
    try {
        auto efs = efsModuleIfPresent(phone);
        if (!efs) {
            return S_OK;
        }
        // With neither the state file nor any entries in the folder, an older backup element is
        // removed instead.
        if (!efsFileExists(efs.Get(), kVoiceState) && !efsDirectoryHasEntries(efs.Get(), kVoiceFolder)) {
            return destroyElement(tempStorage_.Get(), kVoiceBackup);
        }
        if (!tempStorage_) {
            return E_POINTER;
        }
        com::ComPtr<IStorage> backup;
        // The backup storage is created anew each time, replacing an older one.
        com::check(tempStorage_->CreateStorage(kVoiceBackup, kCreateMode, 0, 0, backup.GetAddressOf()));
        CEfsTransferStorage transfer;
        com::check(transfer.Create(backup.Get()));
        com::check(transfer.BackupFileIfEfs(kVoiceState, efs.Get()));
        return com::check(transfer.BackupDirectory(kVoiceFolder, efs.Get()));
    } catch (...) {
        return caughtResult();
    }
}

HRESULT OrvelModelBase::CopyVoiceBackupToStorage(IStorage* dest)
{
    if (!tempStorage_) {
        return E_POINTER;
    }
    return copyStorage(tempStorage_.Get(), kVoiceBackup, dest, kVoiceBackup);
}

HRESULT OrvelModelBase::CopyVoiceBackupFromStorage(IStorage* src)
{
    if (src == nullptr || !tempStorage_) {
        return E_POINTER;
    }
    return copyStorage(src, kVoiceBackup, tempStorage_.Get(), kVoiceFromBackup);
}

HRESULT OrvelModelBase::RestoreVoiceData(IOrvelPhone* phone)
{
    try {
        auto efs = efsModuleIfPresent(phone);
        if (!efs) {
            return S_OK;
        }
        if (!tempStorage_) {
            return E_POINTER;
        }
        com::ComPtr<IStorage> saved;
        const HRESULT opened = tempStorage_->OpenStorage(kVoiceFromBackup, nullptr, kOpenMode, nullptr, 0,
            saved.GetAddressOf());
        if (FAILED(opened)) {
            return opened; // STG_E_FILENOTFOUND: nothing to restore, the phone untouched
        }
        CEfsTransferStorage transfer;
        com::check(transfer.Open(saved.Get()));
        // Marked files in the voice folder are removed from the phone before everything saved is
        // restored.
        com::check(transfer.RemoveMarkedFiles(kVoiceFolder, efs.Get()));
        return com::check(transfer.RestoreAll(efs.Get()));
    } catch (...) {
        return caughtResult();
    }
}

} // namespace vemo::models
