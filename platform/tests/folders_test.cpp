#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/folders.h"

namespace vemo::platform {
namespace {

class FoldersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/vemo-folders-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
    }
    void TearDown() override
    {
        unsetenv("VEMO_RUNTIME_DIR");
        unsetenv("VEMO_LOG_DIR");
        unsetenv("VEMO_STATE_DIR");
        setMachineLogDirectory({});
        std::filesystem::remove_all(root_);
    }
    std::filesystem::path root_;
};

mode_t modeOf(const std::filesystem::path& path)
{
    struct stat info { };
    stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

TEST_F(FoldersTest, RuntimeFolderIsCreatedPrivate)
{
    const auto wanted = root_ / "run" / "vemo";
    setenv("VEMO_RUNTIME_DIR", wanted.c_str(), 1);
    auto folder = runtimeDirectory();
    ASSERT_TRUE(folder.ok()) << folder.error().message();
    EXPECT_EQ(*folder, wanted);
    EXPECT_EQ(modeOf(wanted), 0700u);
}

TEST_F(FoldersTest, OpenFolderIsRestrictedAndFileIsRefused)
{
    const auto open = root_ / "open";
    std::filesystem::create_directory(open);
    chmod(open.c_str(), 0777);
    ASSERT_TRUE(ensurePrivateDirectory(open).ok());
    EXPECT_EQ(modeOf(open), 0700u);

    const auto file = root_ / "file";
    std::fclose(std::fopen(file.c_str(), "w"));
    auto result = ensurePrivateDirectory(file);
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().message().find("not a folder"), std::string::npos);
}

TEST_F(FoldersTest, FolderOfAnotherUserIsRefused)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to hand a folder to another user";
    }
    const auto foreign = root_ / "foreign";
    std::filesystem::create_directory(foreign);
    ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
    auto result = ensurePrivateDirectory(foreign);
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().message().find("another user"), std::string::npos);
}

TEST_F(FoldersTest, LogFolderIsTheOneNamedMadePrivateWhenMissing)
{
    const auto named = root_ / "logs" / "vemo";
    setenv("VEMO_LOG_DIR", named.c_str(), 1);
    auto made = logDirectory();
    ASSERT_TRUE(made.ok()) << made.error().message();
    EXPECT_EQ(*made, named);
    EXPECT_EQ(modeOf(named), 0700u);

    // An existing folder is used as the user keeps it.
    ASSERT_EQ(chmod(named.c_str(), 0750), 0);
    ASSERT_TRUE(logDirectory().ok());
    EXPECT_EQ(modeOf(named), 0750u);

    const auto file = root_ / "file";
    std::ofstream(file.string()) << "x";
    setenv("VEMO_LOG_DIR", file.c_str(), 1);
    auto refused = logDirectory();
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().message().find("VEMO_LOG_DIR"), std::string::npos) << refused.error().message();
}

// Without VEMO_LOG_DIR a program in a build tree logs beside itself; an
// installed one (no CMakeCache.txt above it) never into its bin folder: the
// machine store's log folder its server named, else the user's state log.
TEST_F(FoldersTest, AnInstalledProgramLogsOutsideItsBinFolderABuildTreeBesideItself)
{
    unsetenv("VEMO_LOG_DIR");
    setenv("VEMO_STATE_DIR", (root_ / "state").c_str(), 1);
    std::filesystem::create_directories(root_ / "build" / "server");
    std::ofstream((root_ / "build" / "CMakeCache.txt").string()) << "# a build tree's top\n";
    std::filesystem::create_directories(root_ / "prefix" / "bin");
    std::filesystem::create_directories(root_ / "machine");
    const struct {
        const char* program;
        const char* machineLogs; // what the store's server named, "" none
        std::filesystem::path logs;
    } cases[] = {
        {"build/server", "", root_ / "build" / "server"},
        {"build/server", "machine/log", root_ / "build" / "server"},
        {"prefix/bin", "", root_ / "state" / "log"},
        {"prefix/bin", "machine/log", root_ / "machine" / "log"},
        // A store folder this user cannot make a log folder in: the state's.
        {"prefix/bin", "missing/log", root_ / "state" / "log"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(std::string(test.program) + " " + test.machineLogs);
        setMachineLogDirectory(*test.machineLogs ? root_ / test.machineLogs : std::filesystem::path());
        const auto folder = logDirectoryFor(root_ / test.program);
        ASSERT_TRUE(folder.ok()) << folder.error().message();
        EXPECT_EQ(*folder, test.logs);
        EXPECT_TRUE(std::filesystem::is_directory(test.logs));
    }
    EXPECT_EQ(modeOf(root_ / "state" / "log"), 0700u);
    EXPECT_TRUE(std::filesystem::is_empty(root_ / "prefix" / "bin"));
    // This test's program lies in the build tree: its own folder.
    setMachineLogDirectory({});
    const auto own = logDirectory();
    ASSERT_TRUE(own.ok()) << own.error().message();
    EXPECT_EQ(*own, programDirectory());
}

TEST_F(FoldersTest, ATemporaryFolderIsPrivateAndGoesWithItsOwnerWhateverItHolds)
{
    std::filesystem::path made;
    const auto outside = root_ / "outside";
    std::ofstream(outside.string()) << "x";
    {
        auto folder = TemporaryFolder::create(root_, "scratch-");
        ASSERT_TRUE(folder.ok()) << folder.error().message();
        made = folder->path();
        EXPECT_EQ(made.parent_path(), root_);
        EXPECT_EQ(made.filename().string().rfind("scratch-", 0), 0u);
        EXPECT_EQ(modeOf(made), 0700u);
        std::filesystem::create_directories(made / "a" / "b");
        std::ofstream((made / "a" / "b" / "file").string()) << "data";
        std::filesystem::create_symlink(outside, made / "link");

        // Moved: only the new owner removes it.
        TemporaryFolder moved = std::move(*folder);
        EXPECT_TRUE(folder->empty());
        EXPECT_EQ(moved.path(), made);
    }
    EXPECT_FALSE(std::filesystem::exists(made));
    EXPECT_TRUE(std::filesystem::exists(outside)); // a link inside is removed, not followed

    auto refused = TemporaryFolder::create(root_ / "missing", "scratch-");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, ENOENT);
}

} // namespace
} // namespace vemo::platform
