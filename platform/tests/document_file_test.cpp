/*
 * Tests DocumentFile on real files in a fresh folder under /tmp. Replacing through a symbolic link
 * keeps the link and the target's mode, and a new document gets mode 0600 even under umask 0. A
 * failed replace leaves the old content and no stray file. create refuses a path that exists, and
 * a shared open fails against a held exclusive lock.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/document_file.h"

namespace vemo::platform {
namespace {

class DocumentFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the XXXXXX in place, so the pattern must be a writable array.
        char pattern[] = "/tmp/vemo-document-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    std::string contentOf(const std::filesystem::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    static Status put(DocumentFile& file, const std::string& text)
    {
        // replace passes the writer to the callback, and put returns whatever Status replace gives
        // back.
        return file.replace([&](DocumentWriter& writer) {
            return writer.write({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
        });
    }

    std::filesystem::path root_;
};

TEST_F(DocumentFileTest, ReplacingKeepsTheLinkAndThePermissions)
{
    const auto target = root_ / "target.zrn";
    const auto link = root_ / "link.zrn";
    std::ofstream(target) << "old";
    ::chmod(target.c_str(), 0640);
    std::filesystem::create_symlink(target, link);

    auto file = DocumentFile::open(link, true, FileLock::Exclusive);
    ASSERT_TRUE(file.ok()) << file.error().message();
    auto bytes = file->readAll();
    ASSERT_TRUE(bytes.ok());
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "old");
    ASSERT_TRUE(put(*file, "new content").ok());

    // The link is still a link, so the new content went to its target rather than over the link.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(contentOf(link), "new content");
    struct stat info { };
    ::stat(target.c_str(), &info);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST_F(DocumentFileTest, ANewDocumentIsReadableByItsOwnerOnly)
{
    // Documents hold phone data (NV backups, EFS backups): even a permissive
    // umask gives nobody else a look.
    const mode_t previous = ::umask(0);
    auto file = DocumentFile::create(root_ / "backup.zrn", FileLock::Exclusive, true);
    ::umask(previous);
    ASSERT_TRUE(file.ok()) << file.error().message();
    struct stat info { };
    ASSERT_EQ(::stat((root_ / "backup.zrn").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(DocumentFileTest, AFailedReplacementLeavesTheOldFileAlone)
{
    const auto path = root_ / "doc";
    auto file = DocumentFile::create(path, FileLock::Exclusive, true);
    ASSERT_TRUE(file.ok());
    EXPECT_TRUE(file->created());
    ASSERT_TRUE(put(*file, "first").ok());
    // Part of the data is written before the callback fails, so the check below shows partial data
    // never reaches the file.
    const auto status = file->replace([](DocumentWriter& writer) {
        (void)writer.write({reinterpret_cast<const std::uint8_t*>("partial"), 7});
        return Status(systemError(ENOSPC, "writing"));
    });
    EXPECT_FALSE(status.ok());
    EXPECT_EQ(contentOf(path), "first");
    // Exactly one entry in the folder: no temporary file is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root_), {}), 1);

    auto again = DocumentFile::create(path, FileLock::None, true);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().code, EEXIST);
    // file still holds its exclusive lock, so the shared lock is refused with EWOULDBLOCK instead
    // of being waited for.
    auto locked = DocumentFile::open(path, false, FileLock::Shared);
    ASSERT_FALSE(locked.ok());
    EXPECT_EQ(locked.error().code, EWOULDBLOCK);
}

} // namespace
} // namespace vemo::platform
