// The ZRN file frame on real files: the version stream, model and
// configuration storages, the client's backup and restore roads,
// commit and revert, listings, and files that must be refused.
#include <gtest/gtest.h>

#include "agents/download/backup/CEfsBackupStorage.h"
#include "agents/download/backup/CZrnPhoneStorage.h"
#include "agents/download/backup/tests/backup_test_support.h"
#include "client/viaserver/PhoneStorage.h"
#include "client/viaserver/tests/zrn_fixtures.h"
#include "com/storage/tests/test_support.h"

namespace vemo::backup {
namespace {

using namespace testing;
using com::ComPtr;
using storage::testing::TemporaryFolder;

// Read-only, transacted and exclusive: the root open used by openRead, so the tests inspect a
// closed file without any right to change it.
constexpr DWORD kReadFile = STGM_TRANSACTED | STGM_SHARE_EXCLUSIVE | STGM_READ;

// The file as a reader outside the frame sees it.
ComPtr<IStorage> openRead(const std::string& path)
{
    ComPtr<IStorage> root;
    // A failed open is recorded with EXPECT rather than ASSERT, so the helper still returns,
    // possibly with an empty pointer, and the test goes on to report its later checks.
    EXPECT_EQ(StgOpenStorage(path.c_str(), nullptr, kReadFile, nullptr, 0, root.GetAddressOf()), S_OK);
    return root;
}

// Opens a named child storage for reading and adds the name to the failure message, so a missing
// model or configuration is named in the test output.
ComPtr<IStorage> openReadOnly(IStorage* parent, const std::string& name)
{
    ComPtr<IStorage> storage;
    EXPECT_EQ(parent->OpenStorage(name.c_str(), nullptr, kReadTransacted, nullptr, 0, storage.GetAddressOf()), S_OK)
        << name;
    return storage;
}

// Each test gets its own temporary folder and a backup.zrn path inside it, so no test sees
// another's file.
class PhoneStorageTest : public ::testing::Test {
protected:
    // The software-download client's backup road: a new file, closed, then
    // the phone's model with "default", handed to the writer.
    void backUp(WORD model, unsigned seed)
    {
        PhoneStorage file;
        // An ASSERT failure here leaves only this helper, not the calling test, which then goes on
        // against whatever file exists.
        ASSERT_TRUE(file.CreateFile(path_.c_str()));
        ASSERT_TRUE(file.Close(true));
        // The file is closed and reopened before the writer gets it, as the client's backup does;
        // the model and the name "default" pick the configuration that is written.
        ASSERT_TRUE(file.OpenForWrite(path_.c_str(), model, "default"));
        CZrnPhoneStorage zrn;
        ASSERT_TRUE(zrn.Attach(file.GetConfigurationStorage().Get(), false));
        WORD status = 0;
        // Item 71 holds 128 bytes made from the seed, so readItem71 can tell which backup's
        // contents a configuration holds.
        ASSERT_TRUE(zrn.WriteItem(71, pattern(128, seed).data(), &status, 0));
        // The item writer is detached before the file is closed, so its work on the configuration
        // storage ends while that storage is still open.
        zrn.Detach(true);
        ASSERT_TRUE(file.Close(true));
    }

    Bytes readItem71(IStorage* configuration)
    {
        CZrnPhoneStorage zrn;
        EXPECT_TRUE(zrn.Attach(configuration, true));
        // The buffer starts zeroed, so a failed read returns 128 zero bytes, which never equals a
        // pattern and fails the caller's comparison too.
        BYTE data[128] = {};
        WORD status = 0;
        EXPECT_TRUE(zrn.ReadItem(71, data, &status, 0));
        return Bytes(data, data + 128);
    }

    TemporaryFolder folder_;
    // Members are initialised in declaration order, so folder_ exists before this path is built
    // from it.
    std::string path_ = (folder_ / "backup.zrn").string();
};

TEST_F(PhoneStorageTest, CreateFileWritesTheVersionStream)
{
    PhoneStorageBase file;
    ASSERT_TRUE(file.CreateFile(path_.c_str()));
    // Without a model or configuration the root holds just the version stream, six bytes
    // 1,0,0,0,0,0.
    ASSERT_TRUE(file.CloseAll(true));
    auto root = openRead(path_);
    EXPECT_EQ(getStream(root.Get(), "File_Version"), (Bytes{1, 0, 0, 0, 0, 0}));
    EXPECT_EQ(names(root.Get()), (std::vector<std::string>{"File_Version"}));
}

TEST_F(PhoneStorageTest, OpenForWriteNamesModelAndConfiguration)
{
    PhoneStorage file;
    ASSERT_TRUE(file.OpenForWrite(path_.c_str(), 5, "default")); // the file did not exist
    EXPECT_EQ(file.GetModelNumber(), 5);
    ASSERT_TRUE(file.Close(true));
    // With a null name the frame opens a configuration called "Default_Phone_Configuration", which
    // the listing below shows beside "default".
    ASSERT_TRUE(file.OpenForWrite(path_.c_str(), 5, nullptr));
    ASSERT_TRUE(file.Close(true));

    auto root = openRead(path_);
    EXPECT_EQ(getStream(root.Get(), "File_Version"), (Bytes{1, 0, 0, 0, 0, 0}));
    // Model 5's storage is named with eight digits, "00000005".
    auto model = openReadOnly(root.Get(), "00000005");
    EXPECT_EQ(names(model.Get()), (std::vector<std::string>{"default", "Default_Phone_Configuration"}));
}

TEST_F(PhoneStorageTest, BackupRoadAndRestoreRoad)
{
    backUp(12, 1);
    // A second backup of the same model replaces the configuration.
    backUp(12, 2);

    PhoneStorage file;
    ASSERT_TRUE(file.OpenFile(path_.c_str()));
    WORD model = 0;
    std::string name;
    ASSERT_TRUE(file.GetConfiguration(0, &model, &name));
    EXPECT_EQ(model, 12);
    EXPECT_EQ(name, "default");
    // Index 1 fails because the second backup replaced model 12's "default" rather than adding
    // another.
    EXPECT_FALSE(file.GetConfiguration(1, &model, &name));
    ASSERT_TRUE(file.SelectConfiguration(model, "default"));
    EXPECT_TRUE(file.ConfigurationHasContents());
    EXPECT_EQ(readItem71(file.GetConfigurationStorage().Get()), pattern(128, 2));
    ASSERT_TRUE(file.Close(true));
}

TEST_F(PhoneStorageTest, OpenForWriteReplacesAnExistingConfigurationWithAnEmptyOne)
{
    backUp(3, 1);
    PhoneStorage file;
    ASSERT_TRUE(file.OpenForWrite(path_.c_str(), 3, "default"));
    // Opening an existing configuration for writing empties it, and Close(true) commits that
    // emptiness, so the read below sees it empty as well.
    EXPECT_FALSE(file.ConfigurationHasContents());
    ASSERT_TRUE(file.Close(true));
    ASSERT_TRUE(file.OpenForRead(path_.c_str(), 3, "default"));
    EXPECT_FALSE(file.ConfigurationHasContents());
}

TEST_F(PhoneStorageTest, FallbackOpensTheFirstModelsDefault)
{
    backUp(12, 4);
    PhoneStorage file;
    // The exact read fails because the file has no model 7, and a failed open leaves nothing open.
    EXPECT_FALSE(file.OpenForRead(path_.c_str(), 7, "default"));
    EXPECT_FALSE(file.IsOpen());
    // With the fallback, the missing model 7 gives way to the first model's "default", here model
    // 12 from backUp.
    ASSERT_TRUE(file.OpenForReadWithFallback(path_.c_str(), 7, "default"));
    EXPECT_EQ(file.GetModelNumber(), 12);
    EXPECT_EQ(file.GetConfigurationName(), "default");
    EXPECT_EQ(readItem71(file.GetConfigurationStorage().Get()), pattern(128, 4));
    ASSERT_TRUE(file.Close(false));

    const std::string empty = (folder_ / "empty.zrn").string();
    ASSERT_TRUE(file.CreateFile(empty.c_str()));
    ASSERT_TRUE(file.Close(true));
    // A file holding only the version stream has no model to fall back on, so even the fallback
    // fails.
    EXPECT_FALSE(file.OpenForReadWithFallback(empty.c_str(), 7, "default"));
    EXPECT_FALSE(file.IsOpen());
}

// One file and one configuration at a time: a second open fails and the
// first stays open as it was.
TEST_F(PhoneStorageTest, OpeningAgainWithoutClosingFails)
{
    backUp(1, 1);
    const std::string other = (folder_ / "other.zrn").string();
    PhoneStorage file;
    ASSERT_TRUE(file.OpenForRead(path_.c_str(), 1, "default"));
    // Each of these opens fails while a configuration is open; the final checks show the first
    // file and its item 71 are untouched.
    EXPECT_FALSE(file.OpenForWrite(other.c_str(), 2, "default"));
    EXPECT_FALSE(file.OpenForRead(path_.c_str(), 1, "default"));
    EXPECT_FALSE(file.OpenForReadWithFallback(path_.c_str(), 1, "default"));
    EXPECT_FALSE(file.SelectConfiguration(1, "default"));
    EXPECT_FALSE(file.CreateFile(other.c_str()));
    EXPECT_FALSE(file.OpenFile(other.c_str()));
    EXPECT_FALSE(file.OpenFileReadOnly(other.c_str()));
    // The refused CreateFile and opens must not leave other.zrn on disk.
    EXPECT_FALSE(std::filesystem::exists(other));
    ASSERT_TRUE(file.IsConfigurationOpen());
    EXPECT_EQ(readItem71(file.GetConfigurationStorage().Get()), pattern(128, 1));
}

TEST_F(PhoneStorageTest, CloseWithoutCommitAndRevertKeepTheFileAsItWas)
{
    backUp(2, 1);
    const auto before = storage::testing::readFile(path_);
    {
        PhoneStorage file;
        ASSERT_TRUE(file.OpenForWrite(path_.c_str(), 9, "default"));
        // Deleting model 2 while model 9 is open for writing is discarded by Close(false): the
        // file's bytes equal those read before.
        ASSERT_TRUE(file.DeleteModel(2));
        ASSERT_TRUE(file.Close(false));
    }
    EXPECT_EQ(storage::testing::readFile(path_), before);

    PhoneStorage file;
    ASSERT_TRUE(file.OpenForRead(path_.c_str(), 2, "default"));
    {
        CZrnPhoneStorage zrn;
        ASSERT_TRUE(zrn.Attach(file.GetConfigurationStorage().Get(), false));
        WORD status = 0;
        ASSERT_TRUE(zrn.WriteItem(71, pattern(128, 9).data(), &status, 0));
        ASSERT_TRUE(zrn.WriteItem(72, pattern(128, 9).data(), &status, 0));
    }
    ASSERT_TRUE(file.WriteDialingPlan(memoryStream({1, 2}).Get()));
    // Revert drops item 72 and the dialing plan written since the open but keeps the configuration
    // open, holding only item 71 from the backup.
    ASSERT_TRUE(file.RevertConfiguration());
    ASSERT_TRUE(file.IsConfigurationOpen());
    EXPECT_EQ(readItem71(file.GetConfigurationStorage().Get()), pattern(128, 1));
    EXPECT_EQ(names(file.GetConfigurationStorage().Get()), (std::vector<std::string>{"00000071"}));

    // Committed changes reach the file at close.
    ASSERT_TRUE(file.WriteDialingPlan(memoryStream({1, 2}).Get()));
    // Only the commit followed by Close(true) makes the dialing plan reach the file, as the reopen
    // and read show.
    ASSERT_TRUE(file.CommitConfiguration());
    ASSERT_TRUE(file.Close(true));
    ASSERT_TRUE(file.OpenForRead(path_.c_str(), 2, "default"));
    auto plan = memoryStream();
    ASSERT_TRUE(file.ReadDialingPlan(plan.Get()));
    EXPECT_EQ(streamBytes(plan.Get()), (Bytes{1, 2}));
}

TEST_F(PhoneStorageTest, DestroyedWithoutCloseKeepsItsWrites)
{
    {
        PhoneStorage file;
        ASSERT_TRUE(file.OpenForWrite(path_.c_str(), 4, "default"));
        // The object goes out of scope without Close, yet the 54-byte feature mask is found on
        // reopening.
        ASSERT_TRUE(file.WriteFeatureMask(pattern(54, 1).data(), 54));
    }
    PhoneStorage file;
    ASSERT_TRUE(file.OpenForRead(path_.c_str(), 4, "default"));
    EXPECT_EQ(file.GetFeatureMaskLength(), 54);
}

TEST_F(PhoneStorageTest, ModelsConfigurationsAndDeletes)
{
    {
        PhoneStorage file;
        ASSERT_TRUE(file.OpenForWrite(path_.c_str(), 30, "default"));
        ASSERT_TRUE(file.Close(true));
        ASSERT_TRUE(file.OpenForWrite(path_.c_str(), 30, "second"));
        ASSERT_TRUE(file.Close(true));
        ASSERT_TRUE(file.OpenForWrite(path_.c_str(), 7, "default"));
        // The configuration listing sees the model held open by the frame.
        WORD model = 0;
        std::string name;
        // Model 7 is open for writing but not yet closed; the listing still reports it at index 0.
        ASSERT_TRUE(file.GetConfiguration(0, &model, &name));
        EXPECT_EQ(model, 7);
        ASSERT_TRUE(file.Close(true));
    }
    PhoneStorageBase file;
    ASSERT_TRUE(file.OpenFile(path_.c_str()));
    ASSERT_EQ(file.CountModels(), 2);
    LONG model = 0;
    // Models are listed as 7 then 30, although 30 was written first.
    ASSERT_TRUE(file.GetModel(0, &model));
    EXPECT_EQ(model, 7);
    ASSERT_TRUE(file.GetModel(1, &model));
    EXPECT_EQ(model, 30);
    EXPECT_FALSE(file.GetModel(2, &model));
    // An index past the last model makes GetModel fail and set the model to -1.
    EXPECT_EQ(model, -1);
    std::vector<std::pair<WORD, std::string>> listed;
    WORD number = 0;
    std::string name;
    // The loop stops at the first index that fails; model 30's "second" is listed before its
    // "default".
    for (DWORD i = 0; file.GetConfiguration(i, &number, &name); ++i) {
        listed.emplace_back(number, name);
    }
    EXPECT_EQ(listed, (std::vector<std::pair<WORD, std::string>>{{7, "default"}, {30, "second"}, {30, "default"}}));

    ASSERT_TRUE(file.DeleteConfiguration(30, "second"));
    ASSERT_TRUE(file.DeleteModel(7));
    ASSERT_TRUE(file.CloseAll(true));
    ASSERT_TRUE(file.OpenFileReadOnly(path_.c_str()));
    ASSERT_TRUE(file.GetConfiguration(0, &number, &name));
    EXPECT_EQ(number, 30);
    EXPECT_EQ(name, "default");
    EXPECT_FALSE(file.GetConfiguration(1, &number, &name));
}

TEST_F(PhoneStorageTest, VersionStreamMissing)
{
    {
        ComPtr<IStorage> root;
        ASSERT_EQ(StgCreateDocfile(path_.c_str(), STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE, 0,
                      root.GetAddressOf()),
            S_OK);
        // The file is built by hand with a model storage and no File_Version stream.
        createStorage(root.Get(), "00000001");
        ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
    }
    PhoneStorage file;
    // Without a version stream the read-only open refuses the file and leaves nothing open.
    EXPECT_FALSE(file.OpenFileReadOnly(path_.c_str()));
    EXPECT_FALSE(file.IsOpen());
    // Opened for writing, the file gets its version stream.
    ASSERT_TRUE(file.OpenFile(path_.c_str()));
    ASSERT_TRUE(file.Close(true));
    EXPECT_EQ(getStream(openRead(path_).Get(), "File_Version"), (Bytes{1, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(file.OpenFileReadOnly(path_.c_str()));
}

// A file that cannot be opened is never replaced by a new one.
TEST_F(PhoneStorageTest, OpenForWriteLeavesAFileItCannotOpenAlone)
{
    // Plain text, not a storage file, so every open of it fails.
    storage::testing::writeText(path_, "not a backup file");
    PhoneStorage file;
    EXPECT_FALSE(file.OpenForWrite(path_.c_str(), 1, "default"));
    EXPECT_FALSE(file.IsOpen());
    // Close is called on a frame that never opened, and the file's bytes stay as written.
    file.Close(true);
    EXPECT_EQ(storage::testing::readFile(path_), textBytes("not a backup file"));
}

// Restoring from a file that may only be read: every storage on the way is
// opened for reading, down to the records and the EFS backup.
TEST_F(PhoneStorageTest, ReadOnlyFileRoad)
{
    writeFullBackup(path_);
    const auto before = storage::testing::readFile(path_);
    PhoneStorage file;
    ASSERT_TRUE(file.OpenFileReadOnly(path_.c_str()));
    WORD model = 0;
    // The name pointer may be null when only the model number is wanted.
    ASSERT_TRUE(file.GetConfiguration(0, &model, nullptr));
    ASSERT_TRUE(file.SelectConfiguration(model, "default"));
    EXPECT_EQ(file.CountRoamingLists(), 2);
    // A write is refused when the file was opened only for reading.
    EXPECT_FALSE(file.WriteDialingPlan(memoryStream({1}).Get()));
    auto configuration = file.GetConfigurationStorage();
    expectFullBackup(configuration.Get());
    // The test's reference to the configuration storage is dropped before Close, so the frame
    // closes with no child storage still held by the test.
    configuration.Reset();
    ASSERT_TRUE(file.Close(true));
    // After the whole read-only road the file's bytes are unchanged.
    EXPECT_EQ(storage::testing::readFile(path_), before);
}

} // namespace
} // namespace vemo::backup
