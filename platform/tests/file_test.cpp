#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/file.h"

namespace vemo::platform {
namespace {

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
