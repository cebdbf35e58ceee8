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

// A folder reached through a link (a home on another disk, a runtime
// folder the session links) is the folder it leads to: taken when it is
// the user's own and closed to others, refused saying why otherwise, and
// its mode never changed through the link.
TEST_F(FoldersTest, AFolderReachedThroughALinkIsTheFolderItLeadsTo)
{
    const auto own = root_ / "own";
    const auto open = root_ / "open";
    const auto file = root_ / "file";
    std::filesystem::create_directory(own);
    std::filesystem::create_directory(open);
    ASSERT_EQ(chmod(own.c_str(), 0700), 0);
    ASSERT_EQ(chmod(open.c_str(), 0755), 0);
    std::ofstream(file.string()) << "x";
    // Another user's folder: one of our own handed over, else the root
    // folder, which is never an ordinary user's.
    std::filesystem::path foreign = "/";
    if (geteuid() == 0) {
        foreign = root_ / "foreign";
        std::filesystem::create_directory(foreign);
        ASSERT_EQ(chmod(foreign.c_str(), 0700), 0);
        ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
    }
    const struct Case {
        const char* link;
        std::filesystem::path target;
        const char* refusal; // part of the message; null when taken
    } cases[] = {
        {"to-own", own, nullptr},
        {"to-open", open, "others may use (mode 0755); it must be mode 0700"},
        {"to-foreign", foreign, "which belongs to another user"},
        {"to-file", file, "which is not a folder"},
        {"to-nothing", root_ / "missing", "following the link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        const auto link = root_ / c.link;
        std::filesystem::create_directory_symlink(c.target, link);
        const auto result = ensurePrivateDirectory(link);
        if (c.refusal == nullptr) {
            ASSERT_TRUE(result.ok()) << result.error().message();
            EXPECT_EQ(*result, std::filesystem::canonical(c.target));
            continue;
        }
        ASSERT_FALSE(result.ok());
        EXPECT_NE(result.error().message().find(link.string()), std::string::npos) << result.error().message();
        EXPECT_NE(result.error().message().find(c.refusal), std::string::npos) << result.error().message();
    }
    EXPECT_EQ(modeOf(open), 0755u) << "changed through a link";

    // Below a linked folder, and as the runtime folder by either variable:
    // made where the link leads and named by the resolved path.
    const auto below = ensurePrivateDirectory(root_ / "to-own" / "sub");
    ASSERT_TRUE(below.ok()) << below.error().message();
    EXPECT_EQ(*below, std::filesystem::canonical(own / "sub"));
    EXPECT_EQ(modeOf(own / "sub"), 0700u);
    setenv("VEMO_RUNTIME_DIR", (root_ / "to-own").c_str(), 1);
    auto runtime = runtimeDirectory();
    ASSERT_TRUE(runtime.ok()) << runtime.error().message();
    EXPECT_EQ(*runtime, std::filesystem::canonical(own));
    unsetenv("VEMO_RUNTIME_DIR");
    const std::string session = environmentText("XDG_RUNTIME_DIR");
    setenv("XDG_RUNTIME_DIR", (root_ / "to-open").c_str(), 1);
    runtime = runtimeDirectory();
    if (session.empty()) {
        unsetenv("XDG_RUNTIME_DIR");
    } else {
        setenv("XDG_RUNTIME_DIR", session.c_str(), 1);
    }
    ASSERT_TRUE(runtime.ok()) << runtime.error().message();
    EXPECT_EQ(*runtime, std::filesystem::canonical(open / "vemo"));
    EXPECT_EQ(modeOf(open / "vemo"), 0700u);
}

// A link that another user made could be pointed at any folder of ours
// later: it is not followed, even to a folder that would do.
TEST_F(FoldersTest, ALinkAnotherUserMadeIsNotFollowed)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to hand a link to another user";
    }
    const auto own = root_ / "own";
    const auto link = root_ / "planted";
    std::filesystem::create_directory(own);
    ASSERT_EQ(chmod(own.c_str(), 0700), 0);
    std::filesystem::create_directory_symlink(own, link);
    ASSERT_EQ(lchown(link.c_str(), 65534, 65534), 0);
    const auto result = ensurePrivateDirectory(link);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message().find(link.string() + " is a link that another user made"), 0u)
        << result.error().message();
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
