// The EFS backup storage: its layout, replacement of a path stored twice,
// entry numbering, and what foreign or damaged directories do.
#include <gtest/gtest.h>

#include "agents/download/backup/CEfsBackupStorage.h"
#include "agents/download/backup/backup_streams.h"
#include "agents/download/backup/tests/backup_test_support.h"

namespace vemo::backup {
namespace {

using namespace testing;
using com::ComPtr;

// Builds a directory stream the way writeEfsFileRecord lays it out. For example, mask 0x01FF
// becomes the bytes FF 01, and date 0x5F000001 becomes 01 00 00 5F.
Bytes directoryEntry(WORD mask, BYTE buffering, BYTE cleanup, DWORD date, const std::string& path)
{
    Bytes bytes(8 + path.size());
    const BYTE header[8] = {static_cast<BYTE>(mask), static_cast<BYTE>(mask >> 8), buffering, cleanup,
        static_cast<BYTE>(date), static_cast<BYTE>(date >> 8), static_cast<BYTE>(date >> 16),
        static_cast<BYTE>(date >> 24)};
    std::copy(header, header + 8, bytes.begin());
    std::copy(path.begin(), path.end(), bytes.begin() + 8);
    return bytes;
}

// Fixture over an in-memory configuration. It can plant EFS_Backup/EFS_Dir/EFS_Data directly and
// read their raw streams back.
class EfsBackupStorageTest : public ::testing::Test {
protected:
    // A backup written directly, as a foreign or older writer may leave it.
    void plant(const std::vector<std::pair<std::string, std::string>>& entries)
    {
        ComPtr<IStorage> backup;
        ComPtr<IStorage> directory;
        ComPtr<IStorage> data;
        ASSERT_EQ(config_->CreateStorage("EFS_Backup", kCreateElement, 0, 0, backup.GetAddressOf()), S_OK);
        ASSERT_EQ(backup->CreateStorage("EFS_Dir", kCreateElement, 0, 0, directory.GetAddressOf()), S_OK);
        ASSERT_EQ(backup->CreateStorage("EFS_Data", kCreateElement, 0, 0, data.GetAddressOf()), S_OK);
        for (const auto& [name, path] : entries) {
            // Every planted entry has header 1,2,3,4. Its data reads "content of " followed by the
            // stream name, so a test can tell which data stream GetFile returned.
            putStream(directory.Get(), name, directoryEntry(1, 2, 3, 4, path));
            putStream(data.Get(), name, textBytes("content of " + name));
        }
    }

    // Opens EFS_Backup, then the named child inside it, with kOpenElement, which is the same flag
    // openStoragePlain uses for every open.
    ComPtr<IStorage> backupPart(const char* name)
    {
        ComPtr<IStorage> backup = openStoragePlain(config_, "EFS_Backup");
        return openStoragePlain(backup.Get(), name);
    }

    static ComPtr<IStorage> openStoragePlain(IStorage* parent, const char* name)
    {
        ComPtr<IStorage> storage;
        EXPECT_EQ(parent->OpenStorage(name, nullptr, kOpenElement, nullptr, 0, storage.GetAddressOf()), S_OK) << name;
        return storage;
    }

    MemoryConfiguration memory_;
    // Declared after memory_, so it is initialised from the already-built configuration; swapping
    // the two members would read an empty pointer.
    IStorage* config_ = memory_.configuration.Get();
};

TEST_F(EfsBackupStorageTest, LayoutOfAnAddedFile)
{
    {
        CEfsBackupStorage backup;
        ASSERT_TRUE(backup.Create(config_));
        const Bytes content = pattern(5000, 3);
        // 5000 bytes is large enough to span several stream reads; the attributes are distinct
        // values so that any mix-up of fields shows.
        ASSERT_TRUE(backup.AddFile("pdp_profiles/config", memoryStream(content).Get(), 0x01FF, 1, 2, 0x5F000001));
        std::string path;
        ASSERT_TRUE(backup.GetFileName(0, path));
        EXPECT_EQ(path, "pdp_profiles/config");
        EXPECT_FALSE(backup.GetFileName(1, path));
    }
    EXPECT_EQ(getStream(backupPart("EFS_Dir").Get(), "00000000"),
        directoryEntry(0x01FF, 1, 2, 0x5F000001, "pdp_profiles/config"));
    EXPECT_EQ(getStream(backupPart("EFS_Data").Get(), "00000000"), pattern(5000, 3));

    CEfsBackupStorage backup;
    ASSERT_TRUE(backup.Open(config_));
    auto target = memoryStream();
    WORD mask = 0;
    BYTE buffering = 0;
    BYTE cleanup = 0;
    DWORD date = 0;
    ASSERT_TRUE(backup.GetFile("pdp_profiles/config", target.Get(), &mask, &buffering, &cleanup, &date));
    EXPECT_EQ(streamBytes(target.Get()), pattern(5000, 3));
    // GetFile leaves the target stream rewound to its start.
    EXPECT_EQ(streamPosition(target.Get()), 0u);
    EXPECT_EQ(mask, 0x01FF);
    EXPECT_EQ(buffering, 1);
    EXPECT_EQ(cleanup, 2);
    EXPECT_EQ(date, 0x5F000001u);
}

// Entry numbers are hexadecimal in the stream names: the eleventh file is
// "0000000A", not "00000010".
TEST_F(EfsBackupStorageTest, StreamNamesAreUpperCaseHexadecimal)
{
    CEfsBackupStorage backup;
    ASSERT_TRUE(backup.Create(config_));
    // Files 0 to 10 are added; the eleventh gets entry number 10, which is 0x0A in its stream
    // names.
    for (int file = 0; file < 11; ++file) {
        const std::string path = "dir/" + std::to_string(file);
        ASSERT_TRUE(backup.AddFile(path.c_str(), memoryStream({static_cast<BYTE>(file)}).Get(), 0, 0, 0, 0));
    }
    std::string path;
    ASSERT_TRUE(backup.GetFileName(10, path));
    EXPECT_EQ(path, "dir/10");
    // Close comes before the raw reads, as the inner scope did in the layout test.
    backup.Close();
    EXPECT_EQ(getStream(backupPart("EFS_Dir").Get(), "0000000A"), directoryEntry(0, 0, 0, 0, "dir/10"));
    EXPECT_EQ(getStream(backupPart("EFS_Data").Get(), "0000000A"), (Bytes{10}));
}

TEST_F(EfsBackupStorageTest, SamePathTwiceReplacesItsStreams)
{
    CEfsBackupStorage backup;
    ASSERT_TRUE(backup.Create(config_));
    ASSERT_TRUE(backup.AddFile("cert/a", memoryStream({1, 1, 1}).Get(), 1, 0, 0, 1));
    ASSERT_TRUE(backup.AddFile("cert/b", memoryStream({2}).Get(), 1, 0, 0, 1));
    // Re-adding "cert/a" reuses its entry number 0 instead of taking 2, so only two directory
    // streams remain, and they carry the newer mask 7 and date 9.
    ASSERT_TRUE(backup.AddFile("cert/a", memoryStream({3}).Get(), 7, 0, 0, 9));
    backup.Close();

    EXPECT_EQ(names(backupPart("EFS_Dir").Get()), (std::vector<std::string>{"00000000", "00000001"}));
    ASSERT_TRUE(backup.Open(config_));
    auto target = memoryStream();
    WORD mask = 0;
    DWORD date = 0;
    // Null out-pointers are allowed for the attributes the caller does not want.
    ASSERT_TRUE(backup.GetFile("cert/a", target.Get(), &mask, nullptr, nullptr, &date));
    EXPECT_EQ(streamBytes(target.Get()), (Bytes{3}));
    EXPECT_EQ(mask, 7);
    EXPECT_EQ(date, 9u);
}

TEST_F(EfsBackupStorageTest, OpenAndCreateEdges)
{
    CEfsBackupStorage backup;
    // Each refused call here returns false without creating anything; the ones after Create check
    // the argument rules on a backup that is open.
    EXPECT_FALSE(backup.Open(config_)); // no backup: quietly false
    EXPECT_FALSE(backup.Open(nullptr));
    EXPECT_FALSE(backup.AddFile("a", memoryStream({1}).Get(), 0, 0, 0, 0)); // nothing open
    ASSERT_TRUE(backup.Create(config_));
    EXPECT_FALSE(backup.AddFile("", memoryStream({1}).Get(), 0, 0, 0, 0));
    EXPECT_FALSE(backup.AddFile("a", nullptr, 0, 0, 0, 0));
    // 259 bytes equals kEfsRecordMaxPath, the longest path that reads back whole.
    EXPECT_TRUE(backup.AddFile(std::string(259, 'p').c_str(), memoryStream({1}).Get(), 0, 0, 0, 0));
    // 260 bytes and more would not fit the list's path text.
    EXPECT_FALSE(backup.AddFile(std::string(260, 'q').c_str(), memoryStream({1}).Get(), 0, 0, 0, 0));
    ASSERT_TRUE(backup.AddFile("x", memoryStream({1}).Get(), 0, 0, 0, 0));
    // Create again starts an empty backup.
    ASSERT_TRUE(backup.Create(config_));
    backup.Close();
    EXPECT_TRUE(names(backupPart("EFS_Dir").Get()).empty());
}

TEST_F(EfsBackupStorageTest, GetFileOfAnUnknownPathLeavesTheStreamAlone)
{
    plant({{"00000000", "a"}});
    CEfsBackupStorage backup;
    ASSERT_TRUE(backup.Open(config_));
    // The target is pre-filled so the test can prove that a failed lookup neither truncates nor
    // writes to it.
    auto target = memoryStream({9, 9});
    WORD mask = 5;
    EXPECT_FALSE(backup.GetFile("b", target.Get(), &mask, nullptr, nullptr, nullptr));
    EXPECT_EQ(streamBytes(target.Get()), (Bytes{9, 9}));
    EXPECT_EQ(mask, 5);
}

TEST_F(EfsBackupStorageTest, ForeignDirectories)
{
    // A path over 259 bytes lists its first 259; a path stored twice keeps
    // its first entry; a directory stream without a path is not listed.
    plant({{"00000000", std::string(300, 'L')}, {"00000001", "dup"}, {"00000002", "dup"}, {"00000003", ""},
        {"00000005", "five"}});
    CEfsBackupStorage backup;
    ASSERT_TRUE(backup.Open(config_));
    std::string path;
    ASSERT_TRUE(backup.GetFileName(0, path));
    // The 300-byte path comes back cut to 259 bytes, because readEfsFilePath reads at most
    // kEfsRecordMaxPath bytes.
    EXPECT_EQ(path, std::string(259, 'L'));
    ASSERT_TRUE(backup.GetFileName(1, path));
    EXPECT_EQ(path, "dup");
    // Entry 2 repeats "dup" and entry 3 has no path, so neither is listed.
    EXPECT_FALSE(backup.GetFileName(2, path));
    EXPECT_FALSE(backup.GetFileName(3, path));
    auto target = memoryStream();
    ASSERT_TRUE(backup.GetFile("dup", target.Get(), nullptr, nullptr, nullptr, nullptr));
    // The duplicated path resolves to its first entry, 00000001, as the data text shows.
    EXPECT_EQ(streamBytes(target.Get()), textBytes("content of 00000001"));

    // New files take the free numbers 4 and 6, never a stored entry's.
    ASSERT_TRUE(backup.AddFile("new1", memoryStream({1}).Get(), 0, 0, 0, 0));
    ASSERT_TRUE(backup.AddFile("new2", memoryStream({2}).Get(), 0, 0, 0, 0));
    ASSERT_TRUE(backup.GetFileName(4, path));
    EXPECT_EQ(path, "new1");
    ASSERT_TRUE(backup.GetFileName(6, path));
    EXPECT_EQ(path, "new2");
    ASSERT_TRUE(backup.GetFileName(5, path));
    EXPECT_EQ(path, "five");
    backup.Close();
    // The unlisted duplicate's data stream survives both the adds and Close.
    EXPECT_EQ(getStream(backupPart("EFS_Data").Get(), "00000002"), textBytes("content of 00000002"));
}

TEST_F(EfsBackupStorageTest, MissingContentMakesGetFileFail)
{
    plant({{"00000000", "a"}});
    {
        auto data = backupPart("EFS_Data");
        // Only the data stream is removed; the directory entry still lists "a", so the lookup
        // finds the path but cannot copy any content.
        ASSERT_EQ(data->DestroyElement("00000000"), S_OK);
    }
    CEfsBackupStorage backup;
    ASSERT_TRUE(backup.Open(config_));
    EXPECT_FALSE(backup.GetFile("a", memoryStream().Get(), nullptr, nullptr, nullptr, nullptr));
}

} // namespace
} // namespace vemo::backup
