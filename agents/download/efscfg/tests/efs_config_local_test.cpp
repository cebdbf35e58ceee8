/*
 * Tests of the CEfsConfigFile parts that touch the file system: confining local names with
 * ResolveLocalName, placing remote files into a CMemoryPhoneImage, reading a configuration file
 * with Parse, and removing a folder tree. Each test gets a fresh temporary root with an
 * "operation" folder inside it. Files written under root_ but outside folder_ stand for places the
 * code must not reach. Some tests take away write permission, so TearDown restores it before
 * removing everything.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "agents/download/efscfg/CEfsConfigFile.h"
#include "agents/download/image/CMemoryPhoneImage.h"

namespace {

namespace fs = std::filesystem;

class EfsConfigLocalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the XXXXXX in place, so afterwards pattern holds the name of the
        // created folder.
        char pattern[] = "/tmp/vemo-efscfg-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        folder_ = root_ / "operation";
        fs::create_directory(folder_);
    }
    void TearDown() override
    {
        std::error_code error;
        // Permissions are restored first so remove_all can enter folders a test made read-only.
        // The error_code overloads keep cleanup from throwing.
        fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, error);
        fs::remove_all(root_, error);
    }

    // Parent folders are created first, so a nested path can be written in one call.
    void Write(const fs::path& path, const std::string& bytes)
    {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }
    // Returns `length` bytes of the image at `address` as a string, for direct comparison.
    std::string Read(const CPhoneImage& image, DWORD address, DWORD length)
    {
        std::string bytes(length, '\0');
        image.Read(address, bytes.data(), length, 0);
        return bytes;
    }

    fs::path root_;
    fs::path folder_;
};

// ResolveLocalName accepts backslash or slash separators, "." parts and links that stay inside the
// folder. It refuses "..", absolute or drive paths, folders, missing files and links that lead
// out.
TEST_F(EfsConfigLocalTest, LocalNamesStayInsideTheFolder)
{
    Write(folder_ / "data" / "a.bin", "a");
    Write(root_ / "secret", "s");
    fs::create_symlink(root_ / "secret", folder_ / "link");
    // A relative link to a.bin in the same folder, so it resolves inside.
    fs::create_symlink("a.bin", folder_ / "data" / "inner");
    const struct {
        std::string name;
        bool resolves;
    } cases[] = {
        {"data\\a.bin", true}, {"data/a.bin", true}, {".\\data\\.\\a.bin", true},
        {"data\\inner", true}, // a link that stays inside
        {"data\\missing", false}, {"data", false}, // a folder is no file
        {"", false}, {"..\\secret", false}, {"data\\..\\..\\secret", false},
        {"data\\..\\data\\a.bin", false}, // ".." is refused wherever it stands
        {"\\data\\a.bin", true}, // leading "\\" stand for the folder itself
        {"\\\\data\\a.bin", true}, {"\\tmp\\secret", false}, // no "tmp" inside the folder
        {"\\", false}, {"\\/etc/passwd", false}, {"/etc/passwd", false}, {"c:\\img\\a.bin", false},
        {"link", false}, // a link that leads out
    };
    for (const auto& c : cases) {
        auto resolved = CEfsConfigFile::ResolveLocalName(folder_, c.name);
        EXPECT_EQ(resolved.has_value(), c.resolves) << c.name;
    }
    // The result is the canonical target of the link, not the link's own path.
    EXPECT_EQ(*CEfsConfigFile::ResolveLocalName(folder_, "data\\inner"), fs::canonical(folder_ / "data" / "a.bin"));
}

// Remote files are placed after region 0's end (0x1000 here), or at lowestRemoteAddress when that
// is higher, each one directly after the previous. In the first case two.bin lands at 0x1000 +
// 3000.
TEST_F(EfsConfigLocalTest, RemoteFilesGoAfterTheFirstRegion)
{
    Write(folder_ / "r" / "one.bin", std::string(3000, '\x11'));
    Write(folder_ / "r" / "two.bin", "\x22\x22");
    const struct {
        DWORD lowest;
        DWORD first, second;
    } cases[] = {
        {0, 0x1000, 0x1000 + 3000}, {0x2000, 0x2000, 0x2000 + 3000},
        {0x0800, 0x1000, 0x1000 + 3000}, // below the region's end: not used
    };
    for (const auto& c : cases) {
        CEfsConfigFile config;
        // The second "+r" follows a REMOTE line, so it becomes a folder entry in remoteEntries
        // between the two files.
        config.ParseText("+r\none.bin,,REMOTE\n+r\ntwo.bin\n");
        config.lowestRemoteAddress = c.lowest;
        // With 4 giving 4096 bytes elsewhere, 64 gives 64 KiB, enough for 0x1000 + 3000 + 2 bytes.
        CMemoryPhoneImage image(64);
        image.SetStart(0, 0);
        image.SetSize(0x1000, 0); // region 0 ends at 0x0FFF
        // one.bin, the second "+r" folder entry, two.bin
        ASSERT_EQ(config.remoteEntries.size(), 3u);
        EXPECT_EQ(config.LoadRemoteFilesIntoImage(image, folder_), CEfsConfigFile::kLoaded);
        EXPECT_EQ(config.remoteEntries[0]->address, c.first);
        EXPECT_EQ(config.remoteEntries[0]->length, 3000u);
        EXPECT_EQ(config.remoteEntries[2]->address, c.second);
        EXPECT_EQ(config.remoteEntries[2]->length, 2u);
        EXPECT_EQ(config.remoteEntries[1]->length, 0u) << "folder entries are passed over";
        EXPECT_EQ(Read(image, c.first, 3000), std::string(3000, '\x11'));
        EXPECT_EQ(Read(image, c.second, 2), "\x22\x22");
    }
}

// The first file that cannot be placed stops loading and sets the result. A missing file or one
// outside the folder gives kCannotOpen, an empty file gives kEmptyFile, and a 5000-byte file in a
// 4096-byte image gives kNoRoom.
TEST_F(EfsConfigLocalTest, RemoteLoadFailures)
{
    Write(folder_ / "big.bin", std::string(5000, 'b'));
    Write(folder_ / "empty.bin", "");
    Write(folder_ / "ok.bin", "ok");
    Write(root_ / "outside.bin", "x");
    const struct {
        const char* text;
        int result;
        bool firstPlaced;
    } cases[] = {
        {"ok.bin,,REMOTE\nmissing.bin\n", CEfsConfigFile::kCannotOpen, true},
        {"ok.bin,,REMOTE\n..\\outside.bin\n", CEfsConfigFile::kCannotOpen, true},
        {"ok.bin,,REMOTE\nempty.bin\n", CEfsConfigFile::kEmptyFile, true},
        {"ok.bin,,REMOTE\nbig.bin\n", CEfsConfigFile::kNoRoom, true},
        {"a.bin\n", CEfsConfigFile::kLoaded, false}, // no remote entries
    };
    for (const auto& c : cases) {
        CEfsConfigFile config;
        config.ParseText(c.text);
        CMemoryPhoneImage image(4); // 4096 bytes
        image.SetStart(0, 0);
        EXPECT_EQ(config.LoadRemoteFilesIntoImage(image, folder_), c.result) << c.text;
        // ok.bin comes before the failing line, so it must already be in the image.
        if (c.firstPlaced) {
            EXPECT_EQ(config.remoteEntries[0]->length, 2u) << "files placed before a stop stay placed";
            EXPECT_EQ(Read(image, config.remoteEntries[0]->address, 2), "ok");
        }
    }
}

// An "=" line without a base folder names local files from the folder
// itself ("\\name"): a remote file so named is placed, as the EFS writes of
// the local download read it.
TEST_F(EfsConfigLocalTest, RemoteFileNamedFromTheFolderItself)
{
    Write(folder_ / "ok.bin", "ok");
    CEfsConfigFile config;
    config.ParseText("=\nok.bin,,REMOTE\n");
    ASSERT_EQ(config.remoteEntries.size(), 1u);
    // An "=" with no base folder leaves a leading backslash, which ResolveLocalName reads as the
    // folder itself.
    EXPECT_EQ(config.remoteEntries[0]->localName, "\\ok.bin");
    CMemoryPhoneImage image(4);
    image.SetStart(0, 0);
    ASSERT_EQ(config.LoadRemoteFilesIntoImage(image, folder_), CEfsConfigFile::kLoaded);
    EXPECT_EQ(config.remoteEntries[0]->length, 2u);
    EXPECT_EQ(Read(image, config.remoteEntries[0]->address, 2), "ok");
}

// A line over kMaxLine + 20000 characters spans several reads and is skipped whole. CRLF endings
// are trimmed, and a final line of kMaxLine - 1 characters with no line feed is kept intact.
TEST_F(EfsConfigLocalTest, ParseReadsAFile)
{
    const std::string overlong(CEfsConfigFile::kMaxLine + 20000, 'x'); // spans reads
    Write(folder_ / "efs.cfg",
        "a.bin\r\n" + overlong + "\nb.bin,,SYS\r\n" + std::string(CEfsConfigFile::kMaxLine - 1, 'c'));
    CEfsConfigFile config;
    ASSERT_TRUE(config.Parse(folder_ / "efs.cfg"));
    ASSERT_EQ(config.fileEntries.size(), 3u);
    EXPECT_EQ(config.fileEntries[0]->efsPath, "a.bin");
    EXPECT_EQ(config.fileEntries[1]->efsPath, "b.bin");
    EXPECT_EQ(config.fileEntries[1]->attribute_mask, 0x37);
    EXPECT_EQ(config.fileEntries[2]->efsPath.size(), CEfsConfigFile::kMaxLine - 1);
}

// The tree holds nested, hidden and read-only folders, links to a folder and a file outside it,
// and a dangling link. Everything inside goes, and each link is removed without being followed.
TEST_F(EfsConfigLocalTest, RemoveTreeRemovesEverythingButFollowsNoLink)
{
    Write(folder_ / "a" / "b" / "file", "1");
    Write(folder_ / ".hidden" / "file", "2");
    Write(folder_ / "readonly" / "file", "3");
    Write(root_ / "keep" / "precious", "4");
    fs::create_symlink(root_ / "keep", folder_ / "a" / "dirlink");
    fs::create_symlink(root_ / "keep" / "precious", folder_ / "filelink");
    fs::create_symlink(root_ / "nowhere", folder_ / "dangling");
    // The folder keeps read and execute rights only; its file must still be removed.
    fs::permissions(folder_ / "readonly", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_TRUE(RemoveLocalFolderTree(folder_));
    // symlink_status makes a link left at folder_ count as existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder_)));
    EXPECT_TRUE(fs::exists(root_ / "keep" / "precious")) << "a link is removed, not followed";
    EXPECT_FALSE(RemoveLocalFolderTree(folder_)) << "a missing folder";
}

// A link given as the folder itself is refused, and its target is left alone.
TEST_F(EfsConfigLocalTest, RemoveTreeRefusesALinkAsTheFolder)
{
    Write(root_ / "keep" / "precious", "4");
    fs::create_symlink(root_ / "keep", root_ / "link");
    EXPECT_FALSE(RemoveLocalFolderTree(root_ / "link"));
    EXPECT_TRUE(fs::exists(root_ / "keep" / "precious"));
}

TEST_F(EfsConfigLocalTest, RemoveTreeStopsWhereItCannotRemove)
{
    // Root ignores folder permissions, so this failure cannot be produced as root.
    if (geteuid() == 0) {
        GTEST_SKIP() << "root removes files from folders it may not write";
    }
    Write(folder_ / "sub" / "file", "1");
    // The parent of the folder cannot be written: the folder itself stays.
    fs::permissions(root_, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(RemoveLocalFolderTree(folder_));
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add);
    EXPECT_TRUE(fs::exists(folder_));
}

} // namespace
