// The EFS backup object between a simulated phone and a compound file:
// two folders backed up into one backup that python3-olefile reads, a
// restore into an empty phone, a restore of one folder, and the refusals
// (no file system, no backup, an entry that cannot be restored).
#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "agents/download/backup/CEfsBackupStorage.h"
#include "com/bstr.h"
#include "com/memory_stream.h"
#include "com/storage/structured_storage.h"
#include "com/tests/temporary_folder.h"
#include "phone/efs/COrvelEFSBackup.h"
#include "phone/efs/COrvelModEfs.h"
#include "phone/efs/tests/sim_efs_phone.h"
#include "interfaces/tests/orvel_stubs.h"

namespace vemo::phone::efs {
namespace {

using test::Phone;

using sim::Bytes;

using Tree = std::map<std::string, Bytes>;

void fill(Phone& phone, const Tree& files, const std::vector<std::string>& folders)
{
    phone.withFiles([&](sim::Efs2FileSystem& efs) {
        for (const auto& folder : folders) {
            EXPECT_EQ(efs.makeFolder(folder, 0777), 0u) << folder;
        }
        for (const auto& [path, content] : files) {
            EXPECT_EQ(efs.putFile(path, content), 0u) << path;
        }
        return 0;
    });
}

std::optional<Bytes> fileOf(Phone& phone, const std::string& path)
{
    return phone.withFiles([&](sim::Efs2FileSystem& efs) { return efs.fileContent(path); });
}

class EfsBackupTest : public ::testing::Test {
protected:
    com::ComPtr<IStorage> createFile(const std::string& name)
    {
        com::ComPtr<IStorage> storage;
        const std::string path = (folder.path() / name).string();
        EXPECT_EQ(StgCreateDocfile(path.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                      storage.GetAddressOf()),
            S_OK);
        return storage;
    }
    com::ComPtr<COrvelEFSBackup> newBackup()
    {
        com::ComPtr<com::ComObject<COrvelEFSBackup>> object;
        EXPECT_EQ(com::makeObject(&object), S_OK);
        return com::ComPtr<COrvelEFSBackup>(object.Get());
    }

    com::test::TemporaryFolder folder{"vemo-efs-backup"};
    const Tree files{{"/a/one", Bytes(700, 0x11)}, {"/a/two", Bytes{1, 2, 3}}, {"/b/three", Bytes(1300, 0x33)},
        {"/a/sub/deep", Bytes{9}}};
};

TEST_F(EfsBackupTest, TwoFoldersBackUpIntoOneFileThatOlefileReadsAndRestoreIntoAnEmptyPhone)
{
    Phone source(sim::EfsProtocol::Efs2);
    fill(source, files, {"/a", "/b", "/a/sub"});
    auto storage = createFile("backup.zrn");
    auto backup = newBackup();
    EXPECT_EQ(backup->BackupEfsDirectory(com::Bstr("/a").get(), storage.Get(), source.unknown()), S_OK);
    EXPECT_EQ(backup->BackupEfsDirectory(com::Bstr("/b").get(), storage.Get(), source.unknown()), S_OK);
    ASSERT_EQ(storage->Commit(0), S_OK);
    storage = nullptr;

    // The outside reader sees every file folder by folder, with its path
    // after the 8 bytes of attributes and date.
    const char* configured = std::getenv("VEMO_TEST_PYTHON");
    const std::string command = std::string(configured && *configured ? configured : "/usr/bin/python3")
        + " -c \"import olefile,sys\n"
          "f=olefile.OleFileIO(sys.argv[1])\n"
          "for e in sorted(f.listdir()):\n"
          "  if e[1]=='EFS_Dir':\n"
          "    d=f.openstream(e).read(); c=f.openstream(['EFS_Backup','EFS_Data',e[2]]).read()\n"
          "    print(d[8:].decode(), len(c), c[:1].hex())\" '"
        + (folder.path() / "backup.zrn").string() + "'";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string listing;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        listing += line;
    }
    ASSERT_EQ(::pclose(pipe), 0) << "python3-olefile is needed: " << listing;
    // Only the files directly in the folders; the EFS2 listing of "/a"
    // names them "/a/...".
    EXPECT_EQ(listing, "/a/one 700 11\n/a/two 3 01\n/b/three 1300 33\n");

    com::ComPtr<IStorage> reopened;
    ASSERT_EQ(StgOpenStorage((folder.path() / "backup.zrn").c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr,
                  0, reopened.GetAddressOf()),
        S_OK);
    Phone target(sim::EfsProtocol::Efs2);
    EXPECT_EQ(backup->RestoreEfsFiles(reopened.Get(), target.unknown()), S_OK);
    for (const char* path : {"/a/one", "/a/two", "/b/three"}) {
        EXPECT_EQ(fileOf(target, path), files.at(path)) << path;
    }
    EXPECT_FALSE(fileOf(target, "/a/sub/deep"));
}

TEST_F(EfsBackupTest, RestoreOfOneFolderAndTheRefusals)
{
    auto storage = createFile("crafted.zrn");
    {
        CEfsBackupStorage crafted;
        ASSERT_TRUE(crafted.Create(storage.Get()));
        const std::pair<std::string, Bytes> entries[] = {{"/d/a", {1}}, {"/d/sub/b", {2}}, {"/ds/c", {3}}, {"/d", {4}},
            {"/d/" + std::string(255, 'x'), {5}}};
        for (const auto& [path, content] : entries) {
            com::ComPtr<IStream> stream;
            ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.GetAddressOf()), S_OK);
            ULONG written = 0;
            stream->Write(content.data(), static_cast<ULONG>(content.size()), &written);
            ASSERT_TRUE(crafted.AddFile(path.c_str(), stream.Get(), 1, 1, 1, 0)) << path.size();
        }
        crafted.Close();
    }
    Phone phone(sim::EfsProtocol::Efs2);
    fill(phone, {}, {"/d", "/d/sub"});
    auto backup = newBackup();
    // The over-long path is not restored, the rest is, and the result says
    // the restore was incomplete.
    const HRESULT hr = backup->RestoreEfsDirectory(com::Bstr("/d").get(), storage.Get(), phone.unknown());
    EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
    EXPECT_EQ(fileOf(phone, "/d/a"), Bytes{1});
    EXPECT_EQ(fileOf(phone, "/d/sub/b"), Bytes{2});
    EXPECT_FALSE(fileOf(phone, "/ds/c"));
    EXPECT_FALSE(fileOf(phone, "/d"));

    // No EFS backup in the storage: S_FALSE; a phone without a file system:
    // S_OK and nothing touched.
    auto empty = createFile("empty.zrn");
    EXPECT_EQ(backup->RestoreEfsFiles(empty.Get(), phone.unknown()), S_FALSE);
    Phone none(sim::EfsProtocol::None);
    EXPECT_EQ(backup->BackupEfsDirectory(com::Bstr("/d").get(), empty.Get(), none.unknown()), S_OK);
    EXPECT_EQ(backup->RestoreEfsFiles(storage.Get(), none.unknown()), S_OK);
    CEfsBackupStorage check;
    EXPECT_FALSE(check.Open(empty.Get()));
    // An empty folder creates no backup storage either; a later one with
    // files does.
    fill(phone, {}, {"/e"});
    EXPECT_EQ(backup->BackupEfsDirectory(com::Bstr("/e").get(), empty.Get(), phone.unknown()), S_OK);
    EXPECT_FALSE(check.Open(empty.Get()));
    EXPECT_EQ(backup->BackupEfsDirectory(com::Bstr("/d/sub").get(), empty.Get(), phone.unknown()), S_OK);
    ASSERT_TRUE(check.Open(empty.Get()));
    std::string stored;
    EXPECT_TRUE(check.GetFileName(0, stored));
    EXPECT_EQ(stored, "/d/sub/b");
    EXPECT_EQ(backup->BackupEfsDirectory(nullptr, empty.Get(), phone.unknown()), E_POINTER);
    EXPECT_EQ(backup->RestoreEfsFiles(phone.unknown(), phone.unknown()), E_POINTER);
}

} // namespace
} // namespace vemo::phone::efs
