/*
 * Tests ReplacingFile, which writes new content to a temporary file beside the target and moves it
 * over the target only on commit. Each case runs in a fresh temporary folder that holds a target
 * with known old content. Helpers read a file back and list the folder, so a case can check both
 * the content and that no temporary is left over. The cases cover a commit, a drop before commit,
 * a failed rename, and the file mode under the umask.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/replacing_file.h"

namespace vemo::platform {
namespace {

class ReplacingFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/vemo-replacing-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        target_ = root_ / "backup.zrn";
        // Known old text, so any change to the target before commit shows up.
        std::ofstream(target_) << "the good old file";
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    // Reads the whole file as raw bytes; nothing is translated, so the content compares byte for
    // byte.
    std::string contentOf(const std::filesystem::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // directory_iterator gives no set order, so the cases compare only a one-name list or a count.
    std::vector<std::string> names()
    {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(root_)) {
            found.push_back(entry.path().filename().string());
        }
        return found;
    }

    std::filesystem::path root_;
    std::filesystem::path target_;
};

TEST_F(ReplacingFileTest, TheTargetChangesOnlyAtCommitAndNoTemporaryIsLeft)
{
    auto file = ReplacingFile::create(target_, 0600);
    ASSERT_TRUE(file) << file.error().message();
    // The temporary sits in the target's own folder, so commit can rename it over the target
    // within the same file system.
    EXPECT_EQ(file->temporary().parent_path(), root_);
    ASSERT_TRUE(file->write("new ", 4));
    ASSERT_TRUE(file->write("content", 7));
    // After two writes the target still holds its old text: nothing touches it before commit.
    EXPECT_EQ(contentOf(target_), "the good old file");
    ASSERT_TRUE(file->commit());
    EXPECT_EQ(contentOf(target_), "new content");
    // The folder holds only the target, so the temporary was renamed into place rather than left
    // beside it.
    EXPECT_EQ(names(), std::vector<std::string>{"backup.zrn"});
    struct stat info { };
    ASSERT_EQ(::stat(target_.c_str(), &info), 0);
    // Masking with 07777 drops the file-type bits and keeps the permission and special bits, which
    // must equal the 0600 passed to create.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(ReplacingFileTest, AFileDroppedBeforeItsCommitLeavesTheOldFileAndNoTemporary)
{
    {
        auto file = ReplacingFile::create(target_);
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->write("half", 4));
        // The move leaves the source empty and both objects are destroyed when the block ends; the
        // checks below expect the old content untouched and the temporary removed exactly once.
        auto moved = std::move(*file); // the owner may move; only one removes
    }
    EXPECT_EQ(contentOf(target_), "the good old file");
    EXPECT_EQ(names(), std::vector<std::string>{"backup.zrn"});
}

TEST_F(ReplacingFileTest, AFailedRenameLeavesTheTargetAndRemovesTheNewFile)
{
    const auto folderTarget = root_ / "a-folder";
    std::filesystem::create_directory(folderTarget);
    std::ofstream(folderTarget / "inside") << "x"; // rename over a non-empty folder fails
    auto file = ReplacingFile::create(folderTarget);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write("x", 1));
    const auto status = file->commit();
    EXPECT_FALSE(status);
    EXPECT_TRUE(std::filesystem::is_directory(folderTarget));
    // The two entries are the target and the folder, so the temporary made for the failed commit
    // has been removed.
    EXPECT_EQ(names().size(), 2u) << "the new file must be gone";
    EXPECT_FALSE(file->write("y", 1)) << "a failed file takes no more writes";
}

TEST_F(ReplacingFileTest, ModesFollowTheCallerAndTheUmask)
{
    // The umask is process-wide, so it is set only around the call and restored right after it.
    const mode_t previous = ::umask(022);
    const auto status = replaceFileContents(target_, "shared", 6, 0666);
    ::umask(previous);
    ASSERT_TRUE(status) << status.error().message();
    struct stat info { };
    ASSERT_EQ(::stat(target_.c_str(), &info), 0);
    // The requested 0666 is masked by umask 022, which clears the group and other write bits: 0666
    // & ~022 = 0644.
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    EXPECT_EQ(contentOf(target_), "shared");
    // The parent folder does not exist, so no temporary can be made beside the target and create
    // fails.
    EXPECT_FALSE(ReplacingFile::create(root_ / "missing" / "file"));
}

} // namespace
} // namespace vemo::platform
