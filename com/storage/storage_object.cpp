/*
 * Exposes an engine storage as a COM IStorage. Each method checks its pointers and flags, then
 * runs the engine call through guarded, whose HRESULT it returns. The four methods that hand out
 * elements share openElement, which checks the mode with elementMode and wraps the result in a
 * StreamObject or StorageObject. Copies and moves take one of three paths. When the destination is
 * also a StorageObject, the engine merges directly. When the destination offers IStorageMerge, one
 * in-memory compound file is handed over. Otherwise elements are copied one by one through the
 * public interfaces, recursing into substorages.
 */
#include "com/storage/storage_object.h"

#include <algorithm>
#include <string>
#include <vector>

#include "com/enumerator.h"
#include "com/storage/docfile.h"
#include "com/storage/open_stream.h"
#include "com/storage/storage_mode.h"
#include "com/storage/storage_result.h"
#include "com/storage/stream_object.h"

namespace vemo::storage {

namespace {

// This is the enumerator's copy policy. copy allocates a name through fillStatstg with default
// flags, and release frees that name and nulls it so it is never freed twice.
struct StatCopy {
    static HRESULT copy(STATSTG* to, const ElementInfo& from) { return fillStatstg(to, from, STATFLAG_DEFAULT); }
    static void release(STATSTG* item)
    {
        CoTaskMemFree(item->pwcsName);
        item->pwcsName = nullptr;
    }
};

bool excluded(SNB names, const std::string& name)
{
    // The SNB is a null-terminated array of names, and a null SNB excludes nothing. Names are
    // compared through keyOf, the same key the engine uses for lookup.
    for (; names && *names; ++names) {
        if (keyOf(*names) == keyOf(name)) {
            return true;
        }
    }
    return false;
}

// The engine storage behind `storage` when it is one of ours.
EngineStorage* engineOf(IStorage* storage)
{
    // dynamic_cast gives null for a storage implemented elsewhere, which sends callers down the
    // interface path.
    auto* ours = dynamic_cast<StorageObject*>(storage);
    return ours ? ours->engine() : nullptr;
}

HRESULT copyStreamTo(IStorage* source, const std::string& name, IStorage* destination, const std::string& newName)
{
    com::ComPtr<IStream> from;
    com::ComPtr<IStream> to;
    HRESULT hr = source->OpenStream(name.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, from.GetAddressOf());
    if (SUCCEEDED(hr)) {
        // STGM_CREATE makes the destination replace any existing element of the new name.
        hr = destination->CreateStream(newName.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0,
            to.GetAddressOf());
    }
    ULARGE_INTEGER all;
    // A count of all ones copies the source stream through to its end.
    all.QuadPart = ~0ULL;
    return SUCCEEDED(hr) ? from->CopyTo(to.Get(), all, nullptr, nullptr) : hr;
}

HRESULT copyStorageTo(IStorage* source, IStorage* destination, bool withStorages, bool withStreams, SNB skip);

HRESULT copySubstorageTo(IStorage* source, const std::string& name, IStorage* destination, const std::string& newName)
{
    com::ComPtr<IStorage> from;
    com::ComPtr<IStorage> to;
    // The source is opened read-only and share-exclusive, so this fails if that substorage is
    // already open.
    HRESULT hr = source->OpenStorage(name.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0,
        from.GetAddressOf());
    if (SUCCEEDED(hr)) {
        // Storages of the same name are merged, as CopyTo does.
        hr = destination->OpenStorage(newName.c_str(), nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0,
            to.GetAddressOf());
        // Only a missing destination falls back to creating one. Any other failure to open it is
        // returned as it is.
        if (hr == STG_E_FILENOTFOUND) {
            hr = destination->CreateStorage(newName.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0,
                to.GetAddressOf());
        }
    }
    // The recursion passes no exclusions, so an SNB or an excluded interface applies only to the
    // top level.
    return SUCCEEDED(hr) ? copyStorageTo(from.Get(), to.Get(), true, true, nullptr) : hr;
}

// The element-by-element copy, for destinations that are not ours (a
// storage handed in from another process) and for copies with exclusions.
HRESULT copyStorageTo(IStorage* source, IStorage* destination, bool withStorages, bool withStreams, SNB skip)
{
    STATSTG self{};
    // STATFLAG_NONAME asks for no name allocation, since only the class id is needed here.
    HRESULT hr = source->Stat(&self, STATFLAG_NONAME);
    if (SUCCEEDED(hr)) {
        hr = destination->SetClass(self.clsid);
    }
    com::ComPtr<IEnumSTATSTG> elements;
    if (SUCCEEDED(hr)) {
        hr = source->EnumElements(0, nullptr, 0, elements.GetAddressOf());
    }
    STATSTG element{};
    // Next returns S_FALSE at the end, which stops the loop. The loop also stops at the first copy
    // that fails. Elements that are neither storages nor streams are passed over.
    while (SUCCEEDED(hr) && elements->Next(1, &element, nullptr) == S_OK) {
        const std::string name = element.pwcsName ? element.pwcsName : "";
        // The name is freed as soon as it has been copied, so the skip and copy paths need no
        // cleanup.
        CoTaskMemFree(element.pwcsName);
        if (excluded(skip, name)) {
            continue;
        }
        if (element.type == STGTY_STORAGE && withStorages) {
            hr = copySubstorageTo(source, name, destination, name);
        } else if (element.type == STGTY_STREAM && withStreams) {
            hr = copyStreamTo(source, name, destination, name);
        }
    }
    return hr;
}

// The frame of the four methods that hand out an element: argument and mode
// checks, the engine call, and the object on what it made.
template <class Object, class Interface, class Make>
HRESULT openElement(Interface** out, const OLECHAR* name, DWORD grfMode, bool isStorage, Opening opening, Make&& make)
{
    if (out == nullptr || name == nullptr) {
        return STG_E_INVALIDPOINTER;
    }
    *out = nullptr;
    OpenMode mode;
    bool replace = false;
    HRESULT hr = elementMode(grfMode, isStorage, opening, &mode, &replace);
    // element has the type that make returns and starts empty. The engine call only runs when the
    // mode checks passed.
    decltype(make(mode, replace)) element;
    if (SUCCEEDED(hr)) {
        hr = guarded([&] { element = make(mode, replace); });
    }
    return SUCCEEDED(hr) ? Object::create(std::move(element), out) : hr;
}

} // namespace

StorageObject::StorageObject(std::shared_ptr<EngineStorage> storage)
    : storage_(std::move(storage))
{
}

HRESULT StorageObject::create(std::shared_ptr<EngineStorage> storage, IStorage** out) noexcept
{
    return newObject<StorageObject>(std::move(storage), out);
}

HRESULT StorageObject::CreateStream(const OLECHAR* pwcsName, DWORD grfMode, DWORD, DWORD, IStream** ppstm)
{
    return openElement<StreamObject>(ppstm, pwcsName, grfMode, false, Opening::Create,
        [&](const OpenMode& mode, bool replace) { return storage_->createStream(pwcsName, mode, replace); });
}

HRESULT StorageObject::OpenStream(const OLECHAR* pwcsName, void* reserved1, DWORD grfMode, DWORD, IStream** ppstm)
{
    if (reserved1 != nullptr) {
        return STG_E_INVALIDPARAMETER;
    }
    return openElement<StreamObject>(ppstm, pwcsName, grfMode, false, Opening::Open,
        [&](const OpenMode& mode, bool) { return storage_->openStream(pwcsName, mode); });
}

HRESULT StorageObject::CreateStorage(const OLECHAR* pwcsName, DWORD grfMode, DWORD, DWORD, IStorage** ppstg)
{
    return openElement<StorageObject>(ppstg, pwcsName, grfMode, true, Opening::Create,
        [&](const OpenMode& mode, bool replace) { return storage_->createStorage(pwcsName, mode, replace); });
}

HRESULT StorageObject::OpenStorage(const OLECHAR* pwcsName, IStorage* pstgPriority, DWORD grfMode, SNB snbExclude,
    DWORD, IStorage** ppstg)
{
    if (pstgPriority != nullptr || snbExclude != nullptr) {
        return STG_E_INVALIDFUNCTION;
    }
    return openElement<StorageObject>(ppstg, pwcsName, grfMode, true, Opening::Open,
        [&](const OpenMode& mode, bool) { return storage_->openStorage(pwcsName, mode); });
}

HRESULT StorageObject::CopyTo(DWORD ciidExclude, const IID* rgiidExclude, SNB snbExclude, IStorage* pstgDest)
{
    if (pstgDest == nullptr || (ciidExclude != 0 && rgiidExclude == nullptr)) {
        return STG_E_INVALIDPOINTER;
    }
    bool withStorages = true;
    bool withStreams = true;
    // Each excluded IID clears its flag. For example, excluding only IID_IStream makes whole
    // false, so the copy takes the element path and copies storages only.
    for (DWORD i = 0; i < ciidExclude; ++i) {
        withStorages = withStorages && !IsEqualIID(rgiidExclude[i], IID_IStorage);
        withStreams = withStreams && !IsEqualIID(rgiidExclude[i], IID_IStream);
    }
    const bool whole = withStorages && withStreams && snbExclude == nullptr;
    EngineStorage* destination = engineOf(pstgDest);
    // When both sides are engine storages and nothing is excluded, the engine merges directly.
    if (destination && whole) {
        return guarded([&] { storage_->copyTo(*destination); });
    }
    com::ComPtr<IStorageMerge> merge;
    if (whole && SUCCEEDED(pstgDest->QueryInterface(IID_IStorageMerge, merge.ReleaseAndGetVoidAddressOf())) && merge) {
        // The tree as one compound file in memory, merged on the other side
        // in one call.
        auto bytes = std::make_shared<std::vector<std::uint8_t>>();
        const HRESULT made = guarded([&] {
            // The root writes into the shared vector through MemoryBacking. bytes stays empty
            // until the root's commit writes the file, which is why commit comes before the size
            // check.
            const auto root = createDocument(std::make_unique<MemoryBacking>(bytes), OpenMode{.write = true});
            storage_->copyTo(*root);
            root->commit();
        });
        if (FAILED(made)) {
            return made;
        }
        // A tree larger than kMergeLimit falls through to the element-by-element copy.
        if (bytes->size() <= kMergeLimit) {
            return merge->MergeCompoundFile(static_cast<ULONG>(bytes->size()), bytes->data());
        }
    }
    return copyStorageTo(this, pstgDest, withStorages, withStreams, snbExclude);
}

HRESULT StorageObject::MergeCompoundFile(ULONG size, const BYTE* bytes)
{
    if (bytes == nullptr) {
        return STG_E_INVALIDPOINTER;
    }
    return guarded([&] {
        // The given bytes are opened read-only over an empty backing, and the parsed tree is then
        // merged into this storage.
        const auto source = openDocument(std::make_unique<MemoryBacking>(std::make_shared<std::vector<std::uint8_t>>()),
            std::span(bytes, size), OpenMode{});
        source->copyTo(*storage_);
    });
}

HRESULT StorageObject::MoveElementTo(const OLECHAR* pwcsName, IStorage* pstgDest, const OLECHAR* pwcsNewName,
    DWORD grfFlags)
{
    if (pwcsName == nullptr || pstgDest == nullptr || pwcsNewName == nullptr) {
        return STG_E_INVALIDPOINTER;
    }
    if (grfFlags != STGMOVE_MOVE && grfFlags != STGMOVE_COPY) {
        return STG_E_INVALIDFLAG;
    }
    // STGMOVE_COPY keeps the source; STGMOVE_MOVE destroys it after the copy.
    const bool keepSource = grfFlags == STGMOVE_COPY;
    if (EngineStorage* destination = engineOf(pstgDest)) {
        return guarded([&] { storage_->moveElementTo(pwcsName, *destination, pwcsNewName, keepSource); });
    }
    ElementInfo element;
    HRESULT hr = guarded([&] {
        // The destination is foreign, so the element is looked up by key to learn its type and
        // stored name. If there is no match, the result is FileNotFound.
        const NameKey key = keyOf(pwcsName);
        for (const auto& info : storage_->elements()) {
            if (keyOf(info.name) == key) {
                element = info;
                return;
            }
        }
        throwStorageError(StorageErrc::FileNotFound, "no element named \"" + std::string(pwcsName) + "\"");
    });
    if (SUCCEEDED(hr)) {
        // A storage is merged into any storage of the new name, while a stream replaces any
        // element of that name.
        hr = element.type == ElementType::Storage ? copySubstorageTo(this, element.name, pstgDest, pwcsNewName)
                                                  : copyStreamTo(this, element.name, pstgDest, pwcsNewName);
    }
    // The source is destroyed only after the copy succeeded. If the destroy fails, the copy still
    // stays in the destination.
    if (SUCCEEDED(hr) && !keepSource) {
        hr = DestroyElement(pwcsName);
    }
    return hr;
}

HRESULT StorageObject::Commit(DWORD)
{
    // The commit flags are ignored; every commit follows the engine's commit rules.
    return guarded([&] { storage_->commit(); });
}

HRESULT StorageObject::Revert()
{
    return guarded([&] { storage_->revert(); });
}

HRESULT StorageObject::EnumElements(DWORD, void*, DWORD, IEnumSTATSTG** ppenum)
{
    if (ppenum == nullptr) {
        return STG_E_INVALIDPOINTER;
    }
    *ppenum = nullptr;
    std::shared_ptr<const std::vector<ElementInfo>> items;
    // The enumerator owns a snapshot taken now, so changes made later are not reflected in it.
    const HRESULT hr = guarded([&] { items = std::make_shared<const std::vector<ElementInfo>>(storage_->elements()); });
    if (FAILED(hr)) {
        return hr;
    }
    return com::makeEnumerator<IEnumSTATSTG, STATSTG, StatCopy>(std::move(items), ppenum);
}

HRESULT StorageObject::DestroyElement(const OLECHAR* pwcsName)
{
    if (pwcsName == nullptr) {
        return STG_E_INVALIDPOINTER;
    }
    return guarded([&] { storage_->destroyElement(pwcsName); });
}

HRESULT StorageObject::RenameElement(const OLECHAR* pwcsOldName, const OLECHAR* pwcsNewName)
{
    if (pwcsOldName == nullptr || pwcsNewName == nullptr) {
        return STG_E_INVALIDPOINTER;
    }
    return guarded([&] { storage_->renameElement(pwcsOldName, pwcsNewName); });
}

HRESULT StorageObject::SetElementTimes(const OLECHAR* pwcsName, const FILETIME* pctime, const FILETIME*,
    const FILETIME* pmtime)
{
    std::optional<FileTime> created;
    std::optional<FileTime> modified;
    // A null time becomes nullopt, which leaves that time unchanged. The access time argument is
    // ignored.
    if (pctime) {
        created = fromFiletime(*pctime);
    }
    if (pmtime) {
        modified = fromFiletime(*pmtime);
    }
    // A null name becomes the empty name, which means this storage itself.
    return guarded([&] { storage_->setElementTimes(pwcsName ? pwcsName : "", created, modified); });
}

HRESULT StorageObject::SetClass(REFCLSID clsid)
{
    return guarded([&] { storage_->setClass(fromClsid(clsid)); });
}

HRESULT StorageObject::SetStateBits(DWORD grfStateBits, DWORD grfMask)
{
    return guarded([&] { storage_->setStateBits(grfStateBits, grfMask); });
}

HRESULT StorageObject::Stat(STATSTG* pstatstg, DWORD grfStatFlag)
{
    ElementInfo info;
    const HRESULT hr = guarded([&] { info = storage_->stat(); });
    // On an engine failure its HRESULT is returned and the output is left untouched.
    return FAILED(hr) ? hr : fillStatstg(pstatstg, info, grfStatFlag);
}

} // namespace vemo::storage
