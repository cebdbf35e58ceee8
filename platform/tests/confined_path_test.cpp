// Names confined to a folder: what may be named and where links may lead.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/confined_path.h"

namespace vemo::platform {
namespace {

namespace fs = std::filesystem;

class ConfinedPathTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "vemo-confined-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = fs::canonical(pattern);
        data_ = root_ / "data";
        fs::create_directories(data_ / "sub");
        fs::create_directories(root_ / "outside");
        std::ofstream(data_ / "a.bin") << "a";
        std::ofstream(data_ / "sub" / "b.bin") << "b";
        std::ofstream(root_ / "outside" / "secret") << "s";
        fs::create_symlink("a.bin", data_ / "alias");
        fs::create_symlink("sub", data_ / "subalias");
        fs::create_symlink(root_ / "outside", data_ / "out");
        fs::create_symlink(root_ / "outside" / "secret", data_ / "secret");
        fs::create_symlink("../outside/secret", data_ / "sub" / "up");
        fs::create_symlink(root_ / "outside" / "not-yet", data_ / "dangling");
        fs::create_symlink("loop", data_ / "loop");
        // The folder itself reached through a link.
        fs::create_symlink(data_, root_ / "data-link");
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path root_;
    fs::path data_;
};

TEST_F(ConfinedPathTest, OnlyNamesThatStayInsideTheFolderResolve)
{
    struct Case {
        const char* name;
        int error; // 0: resolves
        const char* resolved; // below the data folder, when it resolves
    };
    const Case cases[] = {
        {"a.bin", 0, "a.bin"},
        {"sub/b.bin", 0, "sub/b.bin"},
        {"./sub//b.bin", 0, "sub/b.bin"},
        {"new.bin", 0, "new.bin"}, // a file about to be made
        {"sub/new/deeper.bin", 0, "sub/new/deeper.bin"},
        {"alias", 0, "a.bin"}, // a link that stays inside
        {"subalias/b.bin", 0, "sub/b.bin"},
        {"/etc/passwd", EACCES, nullptr}, // absolute
        {"../outside/secret", EACCES, nullptr}, // ".."
        {"sub/../a.bin", EACCES, nullptr},
        {"out/secret", EACCES, nullptr}, // a folder link leading out
        {"out/new.bin", EACCES, nullptr}, // ... also for a file to be made there
        {"secret", EACCES, nullptr}, // a file link leading out
        {"sub/up", EACCES, nullptr}, // a relative link climbing out
        {"dangling", EACCES, nullptr}, // a link to a file not there (yet)
        {"loop", ELOOP, nullptr},
        {"a.bin/x", ENOTDIR, nullptr},
        {"", EINVAL, nullptr},
    };
    for (const fs::path& folder : {data_, root_ / "data-link", fs::path(data_.string() + "/")}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(folder.string() + " " + c.name);
            const auto result = resolveInsideFolder(folder, c.name);
            if (c.error == 0) {
                ASSERT_TRUE(result.ok()) << result.error().message();
                EXPECT_EQ(*result, data_ / c.resolved);
            } else {
                ASSERT_FALSE(result.ok()) << *result;
                EXPECT_EQ(result.error().code, c.error) << result.error().message();
            }
        }
    }
    EXPECT_FALSE(resolveInsideFolder(std::string_view("a\0b", 3), "a.bin").ok());
    EXPECT_EQ(resolveInsideFolder(root_ / "missing", "a.bin").error().code, ENOENT);
}

TEST(ConfinedPathLiesInside, ComparesWholeParts)
{
    EXPECT_TRUE(liesInside("/srv/data/a", "/srv/data"));
    EXPECT_TRUE(liesInside("/srv/data", "/srv/data/"));
    EXPECT_TRUE(liesInside("/srv/data/a", "/"));
    EXPECT_FALSE(liesInside("/srv/database/a", "/srv/data"));
    EXPECT_FALSE(liesInside("/srv", "/srv/data"));
}

} // namespace
} // namespace vemo::platform
