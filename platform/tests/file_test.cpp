#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/file.h"
#include "platform/folders.h"

namespace vemo::platform {
namespace {

class FileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto made = TemporaryFolder::create(temporaryDirectory(), "vemo-file-");
        ASSERT_TRUE(made) << made.error().message();
        folder_ = std::move(*made);
        root_ = folder_.path();
    }

    void put(const std::filesystem::path& path, const std::string& text)
    {
        std::ofstream(path, std::ios::binary) << text;
    }

    TemporaryFolder folder_;
    std::filesystem::path root_;
};

TEST_F(FileTest, ReadFileGivesTheWholeContentOrSaysWhyNot)
{
    put(root_ / "four", "abcd");
    put(root_ / "empty", "");
    std::filesystem::create_directory(root_ / "folder");
    ASSERT_EQ(::mkfifo((root_ / "pipe").c_str(), 0600), 0);

    auto four = readFile(root_ / "four", 4);
    ASSERT_TRUE(four) << four.error().message();
    EXPECT_EQ(std::string(four->begin(), four->end()), "abcd");
    auto empty = readFile(root_ / "empty", 0);
    ASSERT_TRUE(empty) << empty.error().message();
    EXPECT_TRUE(empty->empty());

    const struct {
        const char* name;
        std::size_t limit;
        int code;
    } refused[] = {
        {"missing", 100, ENOENT},
        {"four", 3, EFBIG},
        {"folder", 100, EISDIR},
        // A pipe without a writer: refused at once, never waited on.
        {"pipe", 100, EINVAL},
    };
    for (const auto& entry : refused) {
        SCOPED_TRACE(entry.name);
        auto read = readFile(root_ / entry.name, entry.limit);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().code, entry.code) << read.error().message();
        EXPECT_NE(read.error().message().find(entry.name), std::string::npos) << read.error().message();
        if (entry.limit == 100) {
            EXPECT_EQ(checkRegularFile(root_ / entry.name).error().code, entry.code);
        }
    }
    EXPECT_TRUE(checkRegularFile(root_ / "four"));
}

// A file with more bytes than its size said when it was opened: the
// kernel's own files say 0 and then give their text.
TEST(ReadFile, AFileLongerThanItsSizeIsRefusedAsChanged)
{
    auto read = readFile("/proc/self/status", 1 << 20);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().code, EAGAIN);
    EXPECT_NE(read.error().message().find("/proc/self/status changed while it was read"), std::string::npos)
        << read.error().message();
}

TEST_F(FileTest, WritesAtAnOffsetLandWhereTheyAreAskedAndLeaveTheRest)
{
    auto file = File::open(root_ / "blocks", File::Access::ReadWrite, File::Disposition::CreateAlways);
    ASSERT_TRUE(file) << file.error().message();
    ASSERT_TRUE(file->writeAt(0, "abcdef", 6).ok());
    ASSERT_TRUE(file->writeAt(2, "XY", 2).ok());
    // Past the end: the gap reads as zeros.
    ASSERT_TRUE(file->writeAt(8, "Z", 1).ok());
    char back[16] = {};
    const auto got = file->readAt(0, back, sizeof back);
    ASSERT_TRUE(got);
    EXPECT_EQ(std::string(back, *got), std::string("abXYef\0\0Z", 9));
}

TEST_F(FileTest, CreateIfAbsentMakesANewFileButNeverReplacesOrFollowsALink)
{
    const auto fresh = root_ / "fresh";
    ASSERT_TRUE(createFileIfAbsent(fresh, 0600));
    struct stat info { };
    ASSERT_EQ(::lstat(fresh.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_size, 0);
    EXPECT_EQ(info.st_mode & 0077, 0u);

    put(root_ / "kept", "old");
    // A link to a file that does not exist yet: following it would make one.
    std::filesystem::create_symlink(root_ / "target", root_ / "dangling");
    for (const char* name : {"kept", "dangling", "fresh"}) {
        SCOPED_TRACE(name);
        auto made = createFileIfAbsent(root_ / name);
        ASSERT_FALSE(made);
        EXPECT_EQ(made.error().code, EEXIST);
    }
    EXPECT_FALSE(std::filesystem::exists(root_ / "target"));
    EXPECT_EQ(readFile(root_ / "kept", 10)->size(), 3u);
}

TEST_F(FileTest, APrivateStreamCanRefuseALinkInItsPlace)
{
    put(root_ / "victim", "keep me");
    std::filesystem::create_symlink(root_ / "victim", root_ / "log");
    errno = 0;
    EXPECT_EQ(createPrivateStream(root_ / "log", LinkAtPath::Refuse), nullptr);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_EQ(readFile(root_ / "victim", 100)->size(), 7u);

    std::FILE* stream = createPrivateStream(root_ / "own", LinkAtPath::Refuse);
    ASSERT_NE(stream, nullptr);
    std::fclose(stream);
}

// A log that several writers hold at once: an opener starts it afresh
// (0600 also for an older log with other rights) unless another opener
// marks itself as writing, whose pieces and the new opener's then follow
// one another at the end; a writer that only holds the log open keeps
// nobody from emptying it, and its next piece lands at the new start, with
// no hole where the old text was; a link in its place is refused.
TEST_F(FileTest, ASharedLogIsEmptiedByEachOpenerUnlessAnotherMarksItsWriting)
{
    const auto path = root_ / "Dload_COM3.dbg";
    put(path, "an older run\n");
    ::chmod(path.c_str(), 0644);
    const auto text = [&] {
        const auto bytes = readFile(path, 1000);
        return bytes ? std::string(bytes->begin(), bytes->end()) : "unreadable";
    };
    auto first = File::openSharedLog(path);
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(text(), "");
    struct stat info { };
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_TRUE(first->append("one\n"));
    ASSERT_TRUE(first->markWriting(true));
    auto second = File::openSharedLog(path);
    ASSERT_TRUE(second) << second.error().message();
    ASSERT_TRUE(second->append("two\n"));
    ASSERT_TRUE(first->append("three\n"));
    EXPECT_EQ(text(), "one\ntwo\nthree\n");

    ASSERT_TRUE(first->markWriting(false));
    auto third = File::openSharedLog(path); // the other two only hold it
    ASSERT_TRUE(third) << third.error().message();
    EXPECT_EQ(text(), "");
    ASSERT_TRUE(first->append("four\n"));
    ASSERT_TRUE(third->append("five\n"));
    EXPECT_EQ(text(), "four\nfive\n");

    put(root_ / "victim", "keep me");
    std::filesystem::create_symlink(root_ / "victim", root_ / "link.dbg");
    const auto linked = File::openSharedLog(root_ / "link.dbg");
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().code, ELOOP);
    EXPECT_EQ(readFile(root_ / "victim", 100)->size(), 7u);
}

class AppendToFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/vemo-file-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    static mode_t modeOf(const std::filesystem::path& path)
    {
        struct stat info { };
        return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
    }

    std::filesystem::path root_;
};

// A log such as the update program's debug log holds phone identities: a
// new one is its owner's alone whatever the umask; one that exists keeps
// the mode it was given, and lines are added, never replaced.
TEST_F(AppendToFileTest, ANewLogIsReadableByItsOwnerOnlyAndAnOldOneKeepsItsMode)
{
    const auto log = root_ / "debug.log";
    const mode_t previous = ::umask(022);
    const auto first = appendToFile(log, "one\n");
    const auto second = appendToFile(log, "two\n");
    ::umask(previous);
    ASSERT_TRUE(first.ok()) << first.error().message();
    ASSERT_TRUE(second.ok()) << second.error().message();
    EXPECT_EQ(modeOf(log), 0600u);
    std::ifstream in(log);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "one\ntwo\n");

    const auto shared = root_ / "shared.log";
    std::ofstream(shared) << "kept\n";
    ASSERT_EQ(::chmod(shared.c_str(), 0640), 0);
    ASSERT_TRUE(appendToFile(shared, "added\n").ok());
    EXPECT_EQ(modeOf(shared), 0640u);
}

} // namespace
} // namespace vemo::platform
