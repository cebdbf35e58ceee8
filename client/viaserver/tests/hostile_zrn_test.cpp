// Crafted ZRN files: each fault is refused where it is met, and everything
// else in the file still reads. With VEMO_ZRN_CORPUS_OUT set, the files are
// also saved there as seeds of the fuzz corpus.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "agents/download/backup/CEfsBackupStorage.h"
#include "agents/download/backup/CZrnPhoneStorage.h"
#include "agents/download/backup/tests/backup_test_support.h"
#include "client/viaserver/PhoneStorage.h"
#include "client/viaserver/tests/zrn_fixtures.h"
#include "com/storage/tests/test_support.h"

namespace vemo::backup {
namespace {

using namespace testing;
using storage::testing::TemporaryFolder;

// Copies a crafted file into the folder named by VEMO_ZRN_CORPUS_OUT as `name` plus ".zrn"; when
// the variable is unset nothing is copied.
void saveSeed(const std::string& path, const std::string& name)
{
    if (const char* folder = std::getenv("VEMO_ZRN_CORPUS_OUT")) {
        // overwrite_existing lets a rerun replace the seeds an earlier run saved; this overload of
        // copy_file throws when the copy fails.
        std::filesystem::copy_file(path, std::filesystem::path(folder) / (name + ".zrn"),
            std::filesystem::copy_options::overwrite_existing);
    }
}

class HostileZrnTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every test starts from a full backup in its own temporary folder, which is saved as a
        // seed too.
        writeFullBackup((folder_ / "full.zrn").string());
        saveSeed((folder_ / "full.zrn").string(), "full-backup");
    }

    // Takes the first entry of `kind` in hostileFiles(), writes that file into the test folder
    // under the entry's name and returns its path. An unknown kind records a failure and returns
    // an empty path, so the test's next open fails.
    std::string craft(HostileKind kind)
    {
        for (const auto& file : hostileFiles()) {
            if (file.kind == kind) {
                const std::string path = (folder_ / (std::string(file.name) + ".zrn")).string();
                writeHostileFile(path, kind);
                saveSeed(path, file.name);
                return path;
            }
        }
        ADD_FAILURE() << "no such file";
        return {};
    }

    // The restore's road into the file: read-only, then its first
    // configuration "default".
    bool openConfiguration(PhoneStorage& file, const std::string& path)
    {
        // GetConfiguration(0, ...) fills `model` with the first configuration's model, which
        // SelectConfiguration then picks under "default"; the chain stops at the first call that
        // returns false.
        WORD model = 0;
        return file.OpenFileReadOnly(path.c_str()) && file.GetConfiguration(0, &model, nullptr)
            && file.SelectConfiguration(model, "default");
    }

    // Holds every file the fixture writes.
    TemporaryFolder folder_;
};

TEST_F(HostileZrnTest, OverlongEfsEntryPath)
{
    const auto path = craft(HostileKind::OverlongEfsPath);
    PhoneStorage file;
    ASSERT_TRUE(openConfiguration(file, path));
    CZrnPhoneStorage zrn;
    ASSERT_TRUE(zrn.Attach(file.GetConfigurationStorage().Get(), true));
    std::string efsPath = "unchanged";
    auto target = memoryStream();
    // The overlong path is refused before anything is handed out: `efsPath` keeps its value and
    // nothing reaches `target`. A later EFS entry and the record count still read.
    EXPECT_FALSE(zrn.ReadEfsFile(target.Get(), efsPath, 0));
    EXPECT_EQ(efsPath, "unchanged");
    EXPECT_TRUE(streamBytes(target.Get()).empty());
    EXPECT_TRUE(zrn.FindEfsFile(target.Get(), "/b"));
    EXPECT_EQ(zrn.CountRecords(), 7);
}

TEST_F(HostileZrnTest, RecordsOfTheWrongLength)
{
    for (auto kind : {HostileKind::ShortRecord, HostileKind::LongRecord}) {
        const auto path = craft(kind);
        PhoneStorage file;
        ASSERT_TRUE(openConfiguration(file, path));
        CZrnPhoneStorage zrn;
        ASSERT_TRUE(zrn.Attach(file.GetConfigurationStorage().Get(), true));
        BYTE data[128];
        WORD status = 0;
        WORD index = 0;
        // Item 71 at index 0 is refused by both ReadItem and ReadItemAt, while the same item at
        // index 1 still reads; each kind gets a fresh storage in this loop.
        EXPECT_FALSE(zrn.ReadItem(71, data, &status, 0));
        EXPECT_FALSE(zrn.ReadItemAt(0, 71, data, &status, &index));
        EXPECT_TRUE(zrn.ReadItem(71, data, &status, 1));
        EXPECT_EQ(zrn.CountRecords(), 7);
    }
}

TEST_F(HostileZrnTest, MissingOrShortVersionStream)
{
    for (auto kind : {HostileKind::MissingVersion, HostileKind::ShortVersion}) {
        const auto path = craft(kind);
        const auto before = storage::testing::readFile(path);
        PhoneStorage file;
        // Without a usable version stream the read-only open fails and leaves the storage closed.
        EXPECT_FALSE(file.OpenFileReadOnly(path.c_str()));
        EXPECT_FALSE(file.IsOpen());
        // Read/write it is taken, and the version is only written back on
        // a commit.
        ASSERT_TRUE(file.OpenForReadWithFallback(path.c_str(), kFullBackupModel, "default"));
        expectFullBackup(file.GetConfigurationStorage().Get());
        ASSERT_TRUE(file.Close(false));
        // Closing without a commit leaves the file byte for byte as it was before the fallback
        // opened it.
        EXPECT_EQ(storage::testing::readFile(path), before);
    }
}

TEST_F(HostileZrnTest, OverlongBackupDirectoryPath)
{
    const auto path = craft(HostileKind::OverlongBackupPath);
    PhoneStorage file;
    ASSERT_TRUE(openConfiguration(file, path));
    CEfsBackupStorage backup;
    ASSERT_TRUE(backup.Open(file.GetConfigurationStorage().Get()));
    std::string efsPath;
    ASSERT_TRUE(backup.GetFileName(0, efsPath));
    // The overlong directory entry still reads in full, 259 characters, and the entry after it is
    // unaffected.
    EXPECT_EQ(efsPath, std::string(259, 'L'));
    ASSERT_TRUE(backup.GetFileName(1, efsPath));
    EXPECT_EQ(efsPath, "cert/root.pem");
}

TEST_F(HostileZrnTest, CutMobilePropertiesAndFeatureMask)
{
    PhoneStorage file;
    ASSERT_TRUE(openConfiguration(file, craft(HostileKind::CutMobileProperties)));
    ZrnMobileProperties properties;
    // The cut mobile properties are refused; the storage is closed so that the same object can
    // open the second file.
    EXPECT_FALSE(file.ReadMobileProperties(properties));
    ASSERT_TRUE(file.Close(false));

    ASSERT_TRUE(openConfiguration(file, craft(HostileKind::CutFeatureMask)));
    CZrnPhoneStorage zrn;
    ASSERT_TRUE(zrn.Attach(file.GetConfigurationStorage().Get(), true));
    // With a cut feature mask the length reads as 0xFFFF and both 54-byte reads fail, while the
    // mobile properties of that file still read with the full backup's model.
    EXPECT_EQ(zrn.GetFeatureMaskLength(), 0xFFFF);
    std::vector<BYTE> mask;
    EXPECT_FALSE(zrn.ReadFeatureMask(mask, 54));
    BYTE buffer[54];
    EXPECT_FALSE(zrn.ReadFeatureMaskInto(buffer, 54));
    ASSERT_TRUE(zrn.ReadMobileProperties(properties));
    EXPECT_EQ(properties.mobileModel, kFullBackupModel);
}

} // namespace
} // namespace vemo::backup
