// The rule for the file names a client hands the agent: a caller of the
// server's own user names any file; another user's names stay inside the
// data folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "agents/download/agent/client_files.h"
#include "com/tests/temporary_folder.h"

namespace vemo::download {
namespace {

namespace fs = std::filesystem;

TEST(ClientFileRuleTest, OwnUserNamesAnyFileAnotherUserOnlyInsideTheDataFolder)
{
    const com::test::TemporaryFolder folder("vemo-client-files");
    const fs::path root = fs::canonical(folder.path());
    const fs::path data = root / "data";
    fs::create_directories(data / "images");
    std::ofstream(data / "images" / "amss.mbn") << "m";
    std::ofstream(root / "secret") << "s";
    fs::create_symlink(root / "secret", data / "out.mbn");
    fs::create_symlink("images", data / "latest");
    const std::string absolute = (root / "secret").string();
    struct Case {
        std::string name;
        std::optional<fs::path> own; // nothing: refused
        std::optional<fs::path> other;
    };
    const Case cases[] = {
        {absolute, root / "secret", std::nullopt},
        {"../secret", data / "../secret", std::nullopt},
        {"out.mbn", data / "out.mbn", std::nullopt}, // a link leading out
        {"latest/amss.mbn", data / "latest/amss.mbn", data / "images/amss.mbn"}, // a link inside
        {"images/amss.mbn", data / "images/amss.mbn", data / "images/amss.mbn"},
        {"", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool ownUser : {true, false}) {
            const auto resolved = ResolveClientFile(c.name, ownUser, data);
            const auto& expected = ownUser ? c.own : c.other;
            EXPECT_EQ(resolved.ok(), expected.has_value()) << (ownUser ? "own user" : "another user");
            if (resolved && expected) {
                EXPECT_EQ(*resolved, *expected);
            }
        }
    }
    // No data folder: another user names nothing, the own user only
    // absolute files.
    EXPECT_FALSE(ResolveClientFile("images/amss.mbn", false, root / "none").ok());
    EXPECT_FALSE(ResolveClientFile("images/amss.mbn", true, {}).ok());
    EXPECT_TRUE(ResolveClientFile(absolute, true, {}).ok());
}

} // namespace
} // namespace vemo::download
