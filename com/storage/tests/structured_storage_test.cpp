// IStorage, IStream, IEnumSTATSTG and the Stg* functions, used the way the
// backup-file classes use them: mode words, result codes, in-memory
// docfiles on lock bytes, whole-storage copies (to our storages and to any
// other IStorage), and element enumeration.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "com/com_ptr.h"
#include "com/lock_bytes.h"
#include "com/memory_stream.h"
#include "com/storage/structured_storage.h"
#include "com/storage/tests/storage_forwarder.h"
#include "com/storage/tests/test_support.h"
#include "com/task_memory.h"

namespace vemo::storage {
namespace {

using com::ComPtr;

// The file modes pair transacted access with share-exclusive access: kCreateFile replaces any
// existing file, kOpenFile needs the file to exist, and kReadFile opens it without write access.
constexpr DWORD kCreateFile = STGM_TRANSACTED | STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE;
constexpr DWORD kOpenFile = STGM_TRANSACTED | STGM_SHARE_EXCLUSIVE | STGM_READWRITE;
constexpr DWORD kReadFile = STGM_TRANSACTED | STGM_SHARE_EXCLUSIVE | STGM_READ;
// These are element modes for streams and substorages. The transacted variants are for storages
// only, since a transacted stream is refused with STG_E_INVALIDFUNCTION further down.
constexpr DWORD kOpenElement = STGM_SHARE_EXCLUSIVE | STGM_READWRITE; // 0x12
constexpr DWORD kCreateElement = STGM_CREATE | kOpenElement; // 0x1012
constexpr DWORD kOpenTransacted = STGM_TRANSACTED | kOpenElement; // 0x10012
constexpr DWORD kCreateTransacted = STGM_CREATE | kOpenTransacted; // 0x11012
constexpr DWORD kReadElement = STGM_SHARE_EXCLUSIVE | STGM_READ;

// Creates or replaces the stream `name` and writes all of `bytes` in one call. The stream closes
// when the local pointer leaves scope, which matters because an open share-exclusive element
// cannot be opened a second time. ASSERT_* here returns only from this helper, not from the
// calling test.
void putStream(IStorage* storage, const char* name, const std::vector<std::uint8_t>& bytes)
{
    ComPtr<IStream> stream;
    ASSERT_EQ(storage->CreateStream(name, kCreateElement, 0, 0, stream.ReleaseAndGetAddressOf()), S_OK);
    ULONG written = 0;
    ASSERT_EQ(stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written), S_OK);
    EXPECT_EQ(written, bytes.size());
}

// Reads a stream with a single Read of up to 70000 bytes, which covers the largest stream these
// tests write (5000 bytes), then trims the buffer to the count returned. A failed open records a
// test failure and yields an empty vector.
std::vector<std::uint8_t> getStream(IStorage* storage, const char* name)
{
    ComPtr<IStream> stream;
    EXPECT_EQ(storage->OpenStream(name, nullptr, kReadElement, 0, stream.ReleaseAndGetAddressOf()), S_OK);
    if (!stream) {
        return {};
    }
    std::vector<std::uint8_t> bytes(70000);
    ULONG read = 0;
    EXPECT_EQ(stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read), S_OK);
    bytes.resize(read);
    return bytes;
}

// One enumerated element as the tests compare it; the defaulted equality compares name, type and
// size together.
struct Listed {
    std::string name;
    DWORD type;
    ULONGLONG size;
    bool operator==(const Listed&) const = default;
};

// Drains EnumElements in batches of three. Next returns S_OK while it fills the whole batch and
// S_FALSE once fewer remain, so with three elements the first call yields three and S_OK, the
// second zero and S_FALSE. Each returned name is task-memory allocated and freed here after
// copying. The result keeps enumeration order, so callers compare against ordered lists.
std::vector<Listed> list(IStorage* storage)
{
    ComPtr<IEnumSTATSTG> elements;
    EXPECT_EQ(storage->EnumElements(0, nullptr, 0, elements.ReleaseAndGetAddressOf()), S_OK);
    std::vector<Listed> result;
    STATSTG batch[3];
    ULONG fetched = 0;
    HRESULT hr = S_OK;
    while (hr == S_OK) {
        // Elements from the final, partial call still count, because the inner loop runs over
        // `fetched` before the loop condition sees S_FALSE.
        hr = elements->Next(3, batch, &fetched);
        for (ULONG i = 0; i < fetched; ++i) {
            result.push_back({batch[i].pwcsName, batch[i].type, batch[i].cbSize.QuadPart});
            CoTaskMemFree(batch[i].pwcsName);
        }
    }
    EXPECT_EQ(hr, S_FALSE);
    return result;
}

class StructuredStorageTest : public ::testing::Test {
protected:
    testing::TemporaryFolder folder_;
    // Each test gets a fresh temporary folder, removed with its contents when the fixture is
    // destroyed.
    std::string path_ = (folder_ / "backup.zrn").string();
};

// The backup's road: create the file with its version stream, reopen it,
// make model, configuration and item storages, commit level by level.
TEST_F(StructuredStorageTest, BackupFileRoadAndReadBack)
{
    {
        ComPtr<IStorage> root;
        // The first scope closes the root so that the later share-exclusive StgOpenStorage can
        // succeed.
        ASSERT_EQ(StgCreateDocfile(path_.c_str(), kCreateFile, 0, root.ReleaseAndGetAddressOf()), S_OK);
        putStream(root.Get(), "File_Version", {1, 0, 0, 0, 0, 0});
        ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
    }
    {
        ComPtr<IStorage> root;
        ComPtr<IStorage> model;
        ComPtr<IStorage> config;
        ASSERT_EQ(StgOpenStorage(path_.c_str(), nullptr, kOpenFile, nullptr, 0, root.ReleaseAndGetAddressOf()), S_OK);
        // The model storage does not exist yet, so opening it fails before it is created.
        EXPECT_EQ(root->OpenStorage("00000005", nullptr, kOpenTransacted, nullptr, 0, model.ReleaseAndGetAddressOf()),
            STG_E_FILENOTFOUND);
        ASSERT_EQ(root->CreateStorage("00000005", kCreateTransacted, 0, 0, model.ReleaseAndGetAddressOf()), S_OK);
        ASSERT_EQ(model->CreateStorage("default", kCreateTransacted, 0, 0, config.ReleaseAndGetAddressOf()), S_OK);
        // Items 71 and 72 become storages "00000071" and "00000072", each holding a 134-byte
        // pattern seeded with the item number.
        for (int item : {71, 72}) {
            ComPtr<IStorage> storage;
            const std::string name = "000000" + std::to_string(item);
            ASSERT_EQ(config->CreateStorage(name.c_str(), kCreateTransacted, 0, 0, storage.ReleaseAndGetAddressOf()),
                S_OK);
            putStream(storage.Get(), "00000000", testing::pattern(134, static_cast<unsigned>(item)));
            ASSERT_EQ(storage->Commit(STGC_DEFAULT), S_OK);
        }
        // Commits go innermost first. Each transacted level publishes into its parent only, and
        // nothing reaches the file until the root commits.
        ASSERT_EQ(config->Commit(STGC_DEFAULT), S_OK);
        ASSERT_EQ(model->Commit(STGC_DEFAULT), S_OK);
        ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
    }
    ComPtr<IStorage> root;
    ASSERT_EQ(StgOpenStorage(path_.c_str(), nullptr, kReadFile, nullptr, 0, root.ReleaseAndGetAddressOf()), S_OK);
    // The compared list is ordered. Here and in the copy test, the expected order puts the shorter
    // name first.
    EXPECT_EQ(list(root.Get()),
        (std::vector<Listed>{{"00000005", STGTY_STORAGE, 0}, {"File_Version", STGTY_STREAM, 6}}));
    ComPtr<IStorage> model;
    ComPtr<IStorage> config;
    ComPtr<IStorage> item;
    ASSERT_EQ(root->OpenStorage("00000005", nullptr, kReadFile, nullptr, 0, model.ReleaseAndGetAddressOf()), S_OK);
    // The storage was created as "default" but is opened as "DEFAULT", because element names are
    // matched without regard to case.
    ASSERT_EQ(model->OpenStorage("DEFAULT", nullptr, kReadFile, nullptr, 0, config.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(config->OpenStorage("00000072", nullptr, kReadElement, nullptr, 0, item.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(getStream(item.Get(), "00000000"), testing::pattern(134, 72));
    // The file was opened with kReadFile, so a destroy inside it is refused.
    EXPECT_EQ(config->DestroyElement("00000071"), STG_E_ACCESSDENIED) << "read-only";

    STATSTG stat{};
    ASSERT_EQ(root->Stat(&stat, STATFLAG_DEFAULT), S_OK);
    // A root on a file reports the file's path as its name and the exact mode it was opened with.
    EXPECT_STREQ(stat.pwcsName, path_.c_str());
    EXPECT_EQ(stat.type, STGTY_STORAGE);
    EXPECT_EQ(stat.grfMode, kReadFile);
    CoTaskMemFree(stat.pwcsName);
    // With STATFLAG_NONAME no name is allocated, so there is nothing to free.
    ASSERT_EQ(config->Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(stat.pwcsName, nullptr);
    EXPECT_NE(stat.ctime.dwHighDateTime, 0u);
}

TEST_F(StructuredStorageTest, ResultCodesTellTheCallerWhatWentWrong)
{
    ComPtr<IStorage> root;
    ComPtr<IStorage> storage;
    ComPtr<IStream> stream;
    EXPECT_EQ(StgOpenStorage(path_.c_str(), nullptr, kOpenFile, nullptr, 0, root.ReleaseAndGetAddressOf()),
        STG_E_FILENOTFOUND);
    testing::writeText(folder_ / "text.txt", "not a compound file at all, only some words of text");
    // A file that exists but is not a compound file is reported as STG_E_FILEALREADYEXISTS, not as
    // a format error.
    EXPECT_EQ(StgOpenStorage((folder_ / "text.txt").c_str(), nullptr, kOpenFile, nullptr, 0,
                  root.ReleaseAndGetAddressOf()),
        STG_E_FILEALREADYEXISTS);
    ASSERT_EQ(StgCreateDocfile((folder_ / "damaged.zrn").c_str(), kCreateFile, 0, root.ReleaseAndGetAddressOf()), S_OK);
    // Releasing the root closes the file so its bytes can be read and rewritten.
    root.Reset();
    auto damaged = testing::readFile(folder_ / "damaged.zrn");
    damaged[0x30] = 0xFE; // the first directory sector becomes end-of-chain
    std::memset(&damaged[0x31], 0xFF, 3);
    testing::writeFile(folder_ / "damaged.zrn", damaged);
    EXPECT_EQ(StgOpenStorage((folder_ / "damaged.zrn").c_str(), nullptr, kOpenFile, nullptr, 0,
                  root.ReleaseAndGetAddressOf()),
        STG_E_DOCFILECORRUPT);
    // StgIsStorageFile answers S_FALSE for an existing file of another format, and returns an
    // error only when the file is missing.
    EXPECT_EQ(StgIsStorageFile((folder_ / "text.txt").c_str()), S_FALSE);
    EXPECT_EQ(StgIsStorageFile(path_.c_str()), STG_E_FILENOTFOUND);

    // This root stays open for the rest of the test and holds the file share-exclusive.
    ASSERT_EQ(StgCreateDocfile(path_.c_str(), kCreateFile, 0, root.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(StgIsStorageFile(path_.c_str()), S_OK);
    // The second open runs into the first root's exclusive hold.
    EXPECT_EQ(StgOpenStorage(path_.c_str(), nullptr, kOpenFile, nullptr, 0, storage.ReleaseAndGetAddressOf()),
        STG_E_SHAREVIOLATION);
    EXPECT_EQ(StgCreateDocfile(path_.c_str(), kCreateFile & ~STGM_CREATE, 0, storage.ReleaseAndGetAddressOf()),
        STG_E_FILEALREADYEXISTS);
    // STGM_CREATE belongs to the create calls, so an open that carries it is refused as an invalid
    // flag.
    EXPECT_EQ(StgOpenStorage(path_.c_str(), nullptr, kCreateFile, nullptr, 0, storage.ReleaseAndGetAddressOf()),
        STG_E_INVALIDFLAG);

    // Each call runs while the array is initialized, in order, against the still-open root. The
    // loop only reports the results, so one mismatch does not hide the others.
    struct Case {
        const char* what;
        HRESULT result;
        HRESULT expected;
    } cases[] = {
        {"open a missing stream", root->OpenStream("absent", nullptr, kOpenElement, 0, stream.ReleaseAndGetAddressOf()),
            STG_E_FILENOTFOUND},
        {"open a missing storage",
            root->OpenStorage("absent", nullptr, kOpenElement, nullptr, 0, storage.ReleaseAndGetAddressOf()),
            STG_E_FILENOTFOUND},
        {"destroy a missing element", root->DestroyElement("absent"), STG_E_FILENOTFOUND},
        {"a stream not share-exclusive",
            root->CreateStream("s", STGM_CREATE | STGM_READWRITE, 0, 0, stream.ReleaseAndGetAddressOf()),
            STG_E_INVALIDFLAG},
        {"a transacted stream",
            root->CreateStream("s", kCreateElement | STGM_TRANSACTED, 0, 0, stream.ReleaseAndGetAddressOf()),
            STG_E_INVALIDFUNCTION},
        {"create for reading",
            root->CreateStorage("s", STGM_SHARE_EXCLUSIVE | STGM_READ, 0, 0, storage.ReleaseAndGetAddressOf()),
            STG_E_INVALIDFLAG},
        {"a reserved character", root->CreateStream("a/b", kCreateElement, 0, 0, stream.ReleaseAndGetAddressOf()),
            STG_E_INVALIDNAME},
        {"a name too long",
            root->CreateStream(std::string(32, 'n').c_str(), kCreateElement, 0, 0, stream.ReleaseAndGetAddressOf()),
            STG_E_INVALIDNAME},
        {"no name", root->CreateStream(nullptr, kCreateElement, 0, 0, stream.ReleaseAndGetAddressOf()),
            STG_E_INVALIDPOINTER},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.result, c.expected) << c.what;
    }

    // A storage invalidated by its parent's revert says so.
    ASSERT_EQ(root->CreateStorage("config", kCreateTransacted, 0, 0, storage.ReleaseAndGetAddressOf()), S_OK);
    // The root is transacted, so reverting it discards "config", created since the last commit.
    // Every call through the storage still held for "config" then fails with STG_E_REVERTED.
    ASSERT_EQ(root->Revert(), S_OK);
    EXPECT_EQ(storage->CreateStream("x", kCreateElement, 0, 0, stream.ReleaseAndGetAddressOf()), STG_E_REVERTED);
    EXPECT_EQ(storage->Commit(STGC_DEFAULT), STG_E_REVERTED);
}

TEST_F(StructuredStorageTest, StreamsSeekReadWriteCopyAndClone)
{
    ComPtr<IStorage> root;
    ASSERT_EQ(StgCreateDocfile(path_.c_str(), kCreateFile, 0, root.ReleaseAndGetAddressOf()), S_OK);
    ComPtr<IStream> stream;
    ASSERT_EQ(root->CreateStream("Roaming_List_00000001", kCreateElement, 0, 0, stream.ReleaseAndGetAddressOf()), S_OK);
    const auto bytes = testing::pattern(5000, 3);
    ASSERT_EQ(stream->Write(bytes.data(), 5000, nullptr), S_OK);
    ULARGE_INTEGER position{};
    // Seeking 10 back from the end of a 5000-byte stream lands at 5000 - 10 = 4990.
    ASSERT_EQ(stream->Seek(com::largeInteger(-10), STREAM_SEEK_END, &position), S_OK);
    EXPECT_EQ(position.QuadPart, 4990u);
    // A position before the start and an unknown origin value are both refused with
    // STG_E_INVALIDFUNCTION.
    EXPECT_EQ(stream->Seek(com::largeInteger(-1), STREAM_SEEK_SET, &position), STG_E_INVALIDFUNCTION);
    EXPECT_EQ(stream->Seek(com::largeInteger(0), 7, &position), STG_E_INVALIDFUNCTION);
    std::uint8_t tail[20];
    ULONG read = 0;
    // Only 10 bytes remain after 4990, so a 20-byte read returns S_OK with a count of 10.
    ASSERT_EQ(stream->Read(tail, sizeof tail, &read), S_OK);
    EXPECT_EQ(read, 10u);
    EXPECT_EQ(std::memcmp(tail, bytes.data() + 4990, 10), 0);

    ComPtr<IStream> clone;
    // The clone has its own seek pointer, moved back to 0 here, while it reads the same element as
    // the original.
    ASSERT_EQ(stream->Clone(clone.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(clone->Seek(com::largeInteger(0), STREAM_SEEK_SET, nullptr), S_OK);
    ComPtr<IStream> memory;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, memory.ReleaseAndGetAddressOf()), S_OK);
    ULARGE_INTEGER copiedIn{};
    ULARGE_INTEGER copiedOut{};
    // A count of ~0ULL means copy until the end, so both counters report the whole 5000 bytes.
    ASSERT_EQ(clone->CopyTo(memory.Get(), com::ulargeInteger(~0ULL), &copiedIn, &copiedOut), S_OK);
    EXPECT_EQ(copiedIn.QuadPart, 5000u);
    EXPECT_EQ(copiedOut.QuadPart, 5000u);

    // Truncating through the original shows through the clone's Stat, which reports 100 bytes and
    // the element's name.
    ASSERT_EQ(stream->SetSize(com::ulargeInteger(100)), S_OK);
    STATSTG stat{};
    ASSERT_EQ(clone->Stat(&stat, STATFLAG_DEFAULT), S_OK);
    EXPECT_STREQ(stat.pwcsName, "Roaming_List_00000001");
    EXPECT_EQ(stat.cbSize.QuadPart, 100u);
    EXPECT_EQ(stat.type, STGTY_STREAM);
    CoTaskMemFree(stat.pwcsName);
    // Region locks are refused on this stream. Commit on a stream opened without STGM_TRANSACTED
    // succeeds.
    EXPECT_EQ(stream->LockRegion(com::ulargeInteger(0), com::ulargeInteger(1), LOCK_WRITE), STG_E_INVALIDFUNCTION);
    EXPECT_EQ(stream->Commit(STGC_DEFAULT), S_OK);
    ISequentialStream* sequential = nullptr;
    // The QueryInterface added a reference, which is released at once through the raw pointer.
    ASSERT_EQ(stream->QueryInterface(IID_ISequentialStream, reinterpret_cast<void**>(&sequential)), S_OK);
    sequential->Release();
}

// An in-memory docfile on memory lock bytes: written, committed and opened
// again from the same lock bytes.
TEST_F(StructuredStorageTest, InMemoryDocfilesLiveOnLockBytes)
{
    ComPtr<ILockBytes> bytes;
    ASSERT_EQ(CreateILockBytesOnHGlobal(nullptr, TRUE, bytes.ReleaseAndGetAddressOf()), S_OK);
    // Fresh lock bytes hold no docfile yet; right after the create they do, before any commit.
    EXPECT_EQ(StgIsStorageILockBytes(bytes.Get()), S_FALSE);
    {
        ComPtr<IStorage> root;
        ASSERT_EQ(StgCreateDocfileOnILockBytes(bytes.Get(), kCreateElement, 0, root.ReleaseAndGetAddressOf()), S_OK);
        EXPECT_EQ(StgIsStorageILockBytes(bytes.Get()), S_OK);
        ComPtr<IStorage> backup;
        ASSERT_EQ(root->CreateStorage("EFS_Backup", kCreateElement, 0, 0, backup.ReleaseAndGetAddressOf()), S_OK);
        putStream(backup.Get(), "00000000", {1, 2, 3});
        ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
    }
    // Both pointers in the scope above are released by now, so the share-exclusive root and
    // "EFS_Backup" can be opened again.
    ComPtr<IStorage> root;
    ASSERT_EQ(StgOpenStorageOnILockBytes(bytes.Get(), nullptr, kOpenElement, nullptr, 0, root.ReleaseAndGetAddressOf()),
        S_OK);
    ComPtr<IStorage> backup;
    ASSERT_EQ(root->OpenStorage("EFS_Backup", nullptr, kOpenElement, nullptr, 0, backup.ReleaseAndGetAddressOf()),
        S_OK);
    EXPECT_EQ(getStream(backup.Get(), "00000000"), (std::vector<std::uint8_t>{1, 2, 3}));
    ComPtr<IStorage> again;
    // Without STGM_CREATE, creating on lock bytes that already hold a docfile is refused.
    EXPECT_EQ(StgCreateDocfileOnILockBytes(bytes.Get(), kOpenElement, 0, again.ReleaseAndGetAddressOf()),
        STG_E_FILEALREADYEXISTS);
}

// Forwards every call to another storage: a storage that is not one of
// ours, as a storage handed in from another process is (its proxy offers the
// merge when `offerMerge`). Counts the elements created through it and the
// merges.
class ForwardingStorage : public testing::StorageForwarder, public IStorageMerge {
public:
    // The wrapper does not own target_; each test keeps the target alive for the wrapper's whole
    // life.
    explicit ForwardingStorage(IStorage* target, bool offerMerge = false)
        : target_(target)
        , offerMerge_(offerMerge)
    {
    }
    virtual ~ForwardingStorage() = default;
    // IStorageMerge is offered only when offerMerge_ is set; otherwise the caller sees a plain
    // storage with no merge.
    HRESULT QueryInterface(REFIID riid, void** out) override
    {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IStorage)) {
            *out = static_cast<IStorage*>(this);
            AddRef();
            return S_OK;
        }
        if (offerMerge_ && IsEqualIID(riid, IID_IStorageMerge)) {
            *out = static_cast<IStorageMerge*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++references_; }
    // The count starts at 1 and Release never deletes, because each wrapper lives on the test's
    // stack. The count only keeps AddRef and Release answers consistent.
    ULONG Release() override { return --references_; }
    // Counts the call, then passes the bytes on to the target's own IStorageMerge. When the target
    // offers none, its QueryInterface failure is returned.
    HRESULT MergeCompoundFile(ULONG size, const BYTE* bytes) override
    {
        ++merges;
        ComPtr<IStorageMerge> merge;
        const HRESULT hr = target_->QueryInterface(IID_IStorageMerge, merge.ReleaseAndGetVoidAddressOf());
        return SUCCEEDED(hr) ? merge->MergeCompoundFile(size, bytes) : hr;
    }
    // Both create calls are counted before forwarding, which lets the test tell a one-by-one copy
    // from a merge.
    HRESULT CreateStream(const OLECHAR* a, DWORD b, DWORD c, DWORD d, IStream** e) override
    {
        ++created;
        return StorageForwarder::CreateStream(a, b, c, d, e);
    }
    HRESULT CreateStorage(const OLECHAR* a, DWORD b, DWORD c, DWORD d, IStorage** e) override
    {
        ++created;
        return StorageForwarder::CreateStorage(a, b, c, d, e);
    }

    int created = 0;
    int merges = 0;

private:
    // Names target_ as the storage the StorageForwarder base passes the other calls on to.
    IStorage* forwardee() override { return target_; }

    IStorage* target_;
    bool offerMerge_;
    ULONG references_ = 1;
};

// The voice-data road: a scratch docfile's "VR_Backup" copied whole into a
// backup's configuration, to one of our storages, to a foreign one and to a
// foreign one that offers the merge (in one call, no element created one by
// one).
TEST_F(StructuredStorageTest, CopyToCopiesAWholeStorageToAnyStorage)
{
    ComPtr<IStorage> scratch;
    // With no name, the docfile goes to a temporary file whose path is read back with Stat.
    // STGM_DELETEONRELEASE removes that file when the docfile is released.
    ASSERT_EQ(StgCreateDocfile(nullptr, kCreateElement | STGM_DELETEONRELEASE, 0, scratch.ReleaseAndGetAddressOf()),
        S_OK);
    STATSTG stat{};
    ASSERT_EQ(scratch->Stat(&stat, STATFLAG_DEFAULT), S_OK);
    const std::string scratchPath = stat.pwcsName;
    CoTaskMemFree(stat.pwcsName);
    {
        // The scope closes voice and dir so that "VR_Backup" can be opened again, share-exclusive,
        // as the source.
        ComPtr<IStorage> voice;
        ComPtr<IStorage> dir;
        ASSERT_EQ(scratch->CreateStorage("VR_Backup", kCreateElement, 0, 0, voice.ReleaseAndGetAddressOf()), S_OK);
        const CLSID kind{0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
        ASSERT_EQ(voice->SetClass(kind), S_OK);
        ASSERT_EQ(voice->CreateStorage("EFS_Dir", kCreateElement, 0, 0, dir.ReleaseAndGetAddressOf()), S_OK);
        putStream(dir.Get(), "00000000", {8, 0, 0, 0, 1, 2, 3, 4, 'u', 'i'});
        putStream(voice.Get(), "loose", testing::pattern(5000, 9));
    }
    ComPtr<IStorage> source;
    ASSERT_EQ(scratch->OpenStorage("VR_Backup", nullptr, kOpenElement, nullptr, 0, source.ReleaseAndGetAddressOf()),
        S_OK);

    ComPtr<IStorage> backup;
    ASSERT_EQ(StgCreateDocfile(path_.c_str(), kCreateFile, 0, backup.ReleaseAndGetAddressOf()), S_OK);
    enum class Destination { Ours, Foreign, Merging };
    // Each destination gets a fresh storage of its own name in the backup, so the three copies do
    // not overwrite each other.
    for (const auto& [kind, name] : {std::pair{Destination::Ours, "VR_Backup"},
             std::pair{Destination::Foreign, "Copy_Foreign"}, std::pair{Destination::Merging, "Copy_Merged"}}) {
        SCOPED_TRACE(name);
        ComPtr<IStorage> target;
        ASSERT_EQ(backup->CreateStorage(name, kCreateElement, 0, 0, target.ReleaseAndGetAddressOf()), S_OK);
        ForwardingStorage wrapper(target.Get(), kind == Destination::Merging);
        // Only the Ours case passes the target directly. The two other cases pass the wrapper,
        // which the source does not recognise as one of its own storages.
        ASSERT_EQ(source->CopyTo(0, nullptr, nullptr, kind == Destination::Ours ? target.Get() : &wrapper), S_OK);
        EXPECT_EQ(wrapper.merges, kind == Destination::Merging ? 1 : 0);
        // The foreign copy goes element by element through the wrapper: two creates, "loose" and
        // "EFS_Dir". The stream inside "EFS_Dir" is created on the storage the target hands back,
        // so it is not counted. The merging copy takes one MergeCompoundFile call and no creates.
        EXPECT_EQ(wrapper.created, kind == Destination::Foreign ? 2 : 0);
        EXPECT_EQ(list(target.Get()),
            (std::vector<Listed>{{"loose", STGTY_STREAM, 5000}, {"EFS_Dir", STGTY_STORAGE, 0}}));
        ASSERT_EQ(target->Stat(&stat, STATFLAG_NONAME), S_OK);
        // The class id set on the source storage reaches each copy.
        EXPECT_EQ(stat.clsid.Data1, 0x12345678u);
        ComPtr<IStorage> dir;
        ASSERT_EQ(target->OpenStorage("EFS_Dir", nullptr, kOpenElement, nullptr, 0, dir.ReleaseAndGetAddressOf()),
            S_OK);
        EXPECT_EQ(getStream(dir.Get(), "00000000"), (std::vector<std::uint8_t>{8, 0, 0, 0, 1, 2, 3, 4, 'u', 'i'}));
    }
    // Copies that leave out streams, or elements by name.
    ComPtr<IStorage> partial;
    ASSERT_EQ(backup->CreateStorage("Partial", kCreateElement, 0, 0, partial.ReleaseAndGetAddressOf()), S_OK);
    const IID noStreams[] = {IID_IStream};
    // Excluding IID_IStream leaves out the streams, so only the storage "EFS_Dir" arrives.
    ASSERT_EQ(source->CopyTo(1, noStreams, nullptr, partial.Get()), S_OK);
    EXPECT_EQ(list(partial.Get()), (std::vector<Listed>{{"EFS_Dir", STGTY_STORAGE, 0}}));
    // And moves.
    ASSERT_EQ(backup->MoveElementTo("Partial", backup.Get(), "Moved", STGMOVE_MOVE), STG_E_ACCESSDENIED) << "open";
    // The move was refused while "Partial" was open; releasing it lets the same move go through.
    partial.Reset();
    ASSERT_EQ(backup->MoveElementTo("Partial", backup.Get(), "Moved", STGMOVE_MOVE), S_OK);
    // After the move the old name is gone, so destroying it finds nothing.
    EXPECT_EQ(backup->DestroyElement("Partial"), STG_E_FILENOTFOUND);

    // Releasing the child alone leaves the scratch file in place; the file goes only when the root
    // docfile is released.
    source.Reset();
    EXPECT_TRUE(std::filesystem::exists(scratchPath));
    scratch.Reset();
    EXPECT_FALSE(std::filesystem::exists(scratchPath)) << "STGM_DELETEONRELEASE";
}

// The merge takes storages of the same name together and replaces streams;
// bytes that are no sound compound file are refused and change nothing.
TEST_F(StructuredStorageTest, MergeTakesAWholeFileInOrRefusesItUntouched)
{
    ComPtr<IStorage> target;
    ASSERT_EQ(StgCreateDocfile(path_.c_str(), kCreateFile, 0, target.ReleaseAndGetAddressOf()), S_OK);
    {
        ComPtr<IStorage> item;
        ASSERT_EQ(target->CreateStorage("00000010", kCreateElement, 0, 0, item.ReleaseAndGetAddressOf()), S_OK);
        putStream(item.Get(), "00000000", {1});
        putStream(item.Get(), "00000001", {2});
    }
    // The file to merge, as CopyTo makes it: item 10 again with index 1
    // changed and index 2 new, and a new item.
    ComPtr<ILockBytes> bytes;
    ASSERT_EQ(CreateILockBytesOnHGlobal(nullptr, TRUE, bytes.GetAddressOf()), S_OK);
    {
        ComPtr<IStorage> source;
        ASSERT_EQ(StgCreateDocfileOnILockBytes(bytes.Get(), kCreateElement, 0, source.ReleaseAndGetAddressOf()), S_OK);
        ComPtr<IStorage> item;
        ASSERT_EQ(source->CreateStorage("00000010", kCreateElement, 0, 0, item.ReleaseAndGetAddressOf()), S_OK);
        putStream(item.Get(), "00000001", {3, 3});
        putStream(item.Get(), "00000002", {4});
        ASSERT_EQ(source->CreateStorage("00000011", kCreateElement, 0, 0, item.ReleaseAndGetAddressOf()), S_OK);
        putStream(item.Get(), "00000000", {5});
        // The child storage is closed before the root commits.
        item.Reset();
        ASSERT_EQ(source->Commit(STGC_DEFAULT), S_OK);
    }
    STATSTG stat{};
    // The size of the lock bytes is the whole compound file, which is read at offset 0 into `file`
    // in one call.
    ASSERT_EQ(bytes->Stat(&stat, STATFLAG_NONAME), S_OK);
    std::vector<BYTE> file(static_cast<std::size_t>(stat.cbSize.QuadPart));
    ULONG read = 0;
    ASSERT_EQ(bytes->ReadAt(ULARGE_INTEGER{}, file.data(), static_cast<ULONG>(file.size()), &read), S_OK);

    ComPtr<IStorageMerge> merge;
    // The target is a docfile made by StgCreateDocfile, and it offers IStorageMerge directly.
    ASSERT_EQ(target->QueryInterface(IID_IStorageMerge, merge.ReleaseAndGetVoidAddressOf()), S_OK);
    auto damaged = file;
    // Flipping every bit of the first byte spoils the header, so the merge refuses the bytes the
    // same way an open refuses a file that is not compound.
    damaged[0] ^= 0xFF;
    EXPECT_EQ(merge->MergeCompoundFile(static_cast<ULONG>(damaged.size()), damaged.data()), STG_E_FILEALREADYEXISTS);
    // A null buffer is refused.
    EXPECT_EQ(merge->MergeCompoundFile(0, nullptr), STG_E_INVALIDPOINTER);
    // Neither refused merge changed the target.
    EXPECT_EQ(list(target.Get()), (std::vector<Listed>{{"00000010", STGTY_STORAGE, 0}}));

    ASSERT_EQ(merge->MergeCompoundFile(static_cast<ULONG>(file.size()), file.data()), S_OK);
    EXPECT_EQ(list(target.Get()),
        (std::vector<Listed>{{"00000010", STGTY_STORAGE, 0}, {"00000011", STGTY_STORAGE, 0}}));
    ComPtr<IStorage> item;
    ASSERT_EQ(target->OpenStorage("00000010", nullptr, kOpenElement, nullptr, 0, item.ReleaseAndGetAddressOf()), S_OK);
    // Item 10 is merged, not replaced. Stream 0, absent from the source, keeps {1}; stream 1 takes
    // the source's {3, 3}; stream 2 is added.
    EXPECT_EQ(getStream(item.Get(), "00000000"), (std::vector<std::uint8_t>{1}));
    EXPECT_EQ(getStream(item.Get(), "00000001"), (std::vector<std::uint8_t>{3, 3}));
    EXPECT_EQ(getStream(item.Get(), "00000002"), (std::vector<std::uint8_t>{4}));
}

} // namespace
} // namespace vemo::storage
