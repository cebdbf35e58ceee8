// The bundle reader on bundles that Python's zipfile made: plain and
// self-extracting bundles unpack; names that leave the folder, links,
// devices, duplicates, damaged archives and archives that inflate past the
// limit are refused with the entry at fault, and nothing is ever written
// outside the folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "agents/download/archive/CBundleArchive.h"
#include "agents/download/agent/tests/efs_agent_fixture.h"
#include "platform/registry/registry.h"
#include "platform/registry/registry_store.h"

namespace vemo::download::test {
namespace {

namespace fs = std::filesystem;
using Outcome = CBundleArchive::Outcome;

std::string contentOf(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every path below `folder`, relative to it.
std::set<std::string> listing(const fs::path& folder)
{
    std::set<std::string> paths;
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
        paths.insert(fs::relative(item.path(), folder).string());
    }
    return paths;
}

class BundleArchiveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        bundles = madeBundles().folder;
        absoluteTarget = madeBundles().absoluteTarget;
    }
    // Unpacks a bundle into a fresh folder inside a sandbox.
    CBundleArchive::Result unpack(const std::string& name, std::uint64_t limit = std::uint64_t{1} << 20)
    {
        fs::remove_all(sandbox.path() / "op");
        fs::create_directory(sandbox.path() / "op");
        BundleLimits limits;
        limits.totalBytes = limit;
        return CBundleArchive::Unpack(bundles / name, sandbox.path() / "op", limits);
    }

    fs::path bundles;
    std::string absoluteTarget;
    com::test::TemporaryFolder sandbox{"bundle-sandbox"};
};

TEST_F(BundleArchiveTest, PlainAndSelfExtractingBundlesUnpack)
{
    for (const char* name : {"good.hxb", "sfx.hxb"}) {
        SCOPED_TRACE(name);
        const auto result = unpack(name);
        ASSERT_TRUE(result) << result.reason;
        const fs::path op = sandbox.path() / "op";
        EXPECT_EQ(listing(op),
            (std::set<std::string>{"BOOT_LOADER.hex", "base.hex", "efs.cfg", "sub", "sub/data.txt"}));
        EXPECT_EQ(contentOf(op / "sub/data.txt"), "data for the phone");
        EXPECT_EQ(contentOf(op / "BOOT_LOADER.hex"), ":00000001FF\n");
        struct stat info { };
        ASSERT_EQ(::stat((op / "base.hex").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        ASSERT_EQ(::stat((op / "sub").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
    }
    EXPECT_TRUE(unpack("modes.hxb"));
    EXPECT_EQ(listing(sandbox.path() / "op"), (std::set<std::string>{"d", "efs.cfg", "x.hex"}));
}

TEST_F(BundleArchiveTest, HostileBundlesAreRefusedAndWriteNothingOutside)
{
    struct Case {
        const char* bundle;
        Outcome outcome;
        std::string entry;
    };
    const Case cases[] = {
        {"slip.hxb", Outcome::Refused, "../evil.txt"},
        {"slip_nested.hxb", Outcome::Refused, "a/b/../../../evil.txt"},
        {"slip_backslash.hxb", Outcome::Refused, "..\\evil.txt"},
        {"absolute.hxb", Outcome::Refused, absoluteTarget},
        {"drive.hxb", Outcome::Refused, "C:/evil.txt"},
        {"symlink.hxb", Outcome::Refused, "link"},
        {"device.hxb", Outcome::Refused, "dev"},
        {"fifo.hxb", Outcome::Refused, "fifo"},
        {"duplicate.hxb", Outcome::NotAnArchive, ""}, // the reader takes no archive with two of one name
        {"file_over_folder.hxb", Outcome::Refused, "d/x"},
        {"truncated.hxb", Outcome::NotAnArchive, ""},
        {"not_a_zip.hxb", Outcome::NotAnArchive, ""},
        {"bomb.hxb", Outcome::Refused, "zeros.bin"},
        {"bomb_total.hxb", Outcome::Refused, "part2.bin"},
        {"bad_crc.hxb", Outcome::Damaged, "data.bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bundle);
        const auto result = unpack(c.bundle);
        EXPECT_EQ(result.outcome, c.outcome) << result.reason;
        EXPECT_EQ(result.entry, c.entry);
        EXPECT_FALSE(result.reason.empty());
        // Only the folder itself is in the sandbox, and nothing at the
        // absolute target.
        EXPECT_EQ(listing(sandbox.path()).count("evil.txt"), 0u);
        for (const auto& path : listing(sandbox.path())) {
            EXPECT_TRUE(path == "op" || path.starts_with("op/")) << path;
        }
        EXPECT_FALSE(fs::exists(absoluteTarget));
    }
    // An entry that fails leaves no file of its own.
    unpack("bomb.hxb");
    EXPECT_EQ(listing(sandbox.path() / "op"), std::set<std::string>{"efs.cfg"});
    unpack("bad_crc.hxb");
    EXPECT_EQ(listing(sandbox.path() / "op"), std::set<std::string>{"efs.cfg"});
}

TEST_F(BundleArchiveTest, AnEntryThatInflatesPastItsDeclaredSizeIsNotWritten)
{
    const auto result = unpack("lying_size.hxb");
    EXPECT_FALSE(result);
    EXPECT_EQ(result.entry, "lies.bin");
    EXPECT_FALSE(fs::exists(sandbox.path() / "op/lies.bin"));
    // The default limit takes every good bundle; a limit of 10 bytes does not.
    EXPECT_TRUE(unpack("good.hxb", BundleLimits{}.totalBytes));
    EXPECT_EQ(unpack("good.hxb", 10).outcome, Outcome::Refused);
}

TEST_F(BundleArchiveTest, ReplacingFilesAndTheEntryCallback)
{
    const fs::path op = sandbox.path() / "op";
    ASSERT_TRUE(unpack("good.hxb"));
    // A second run into the same folder: refused as it stands, unpacked
    // over the plain files when asked; a folder in a file's place stays
    // refused even then.
    EXPECT_EQ(CBundleArchive::Unpack(bundles / "good.hxb", op, BundleLimits{}).outcome, Outcome::Refused);
    std::ofstream(op / "base.hex") << "left by a failed run";
    CBundleArchive::Options replace;
    replace.replaceFiles = true;
    ASSERT_TRUE(CBundleArchive::Unpack(bundles / "good.hxb", op, BundleLimits{}, replace));
    EXPECT_EQ(contentOf(op / "BOOT_LOADER.hex"), ":00000001FF\n");
    EXPECT_NE(contentOf(op / "base.hex"), "left by a failed run");
    fs::remove(op / "efs.cfg");
    fs::create_directory(op / "efs.cfg");
    const auto folderInPlace = CBundleArchive::Unpack(bundles / "good.hxb", op, BundleLimits{}, replace);
    EXPECT_EQ(folderInPlace.outcome, Outcome::Refused);
    EXPECT_EQ(folderInPlace.entry, "efs.cfg");

    // The callback sees each entry once, in order, with the count; false
    // stops at that entry with the entries before it unpacked.
    std::vector<std::string> seen;
    CBundleArchive::Options count;
    count.onEntry = [&](const std::string& name, bool folder, std::uint64_t index, std::uint64_t entries) {
        seen.push_back(name + (folder ? "/" : "") + " " + std::to_string(index) + "/" + std::to_string(entries));
        return true;
    };
    fs::remove_all(op);
    fs::create_directory(op);
    ASSERT_TRUE(CBundleArchive::Unpack(bundles / "good.hxb", op, BundleLimits{}, count));
    ASSERT_FALSE(seen.empty());
    const std::string total = seen.front().substr(seen.front().find('/') + 1);
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_NE(seen[i].find(" " + std::to_string(i) + "/" + total), std::string::npos) << seen[i];
    }
    EXPECT_EQ(std::to_string(seen.size()), total);

    CBundleArchive::Options stop;
    std::uint64_t calls = 0;
    stop.onEntry = [&](const std::string&, bool, std::uint64_t, std::uint64_t) { return ++calls < 2; };
    fs::remove_all(op);
    fs::create_directory(op);
    const auto stopped = CBundleArchive::Unpack(bundles / "good.hxb", op, BundleLimits{}, stop);
    EXPECT_EQ(stopped.outcome, Outcome::Stopped);
    EXPECT_EQ(calls, 2u);
    EXPECT_LT(listing(op).size(), seen.size());
}

TEST(BundleEntryNames, PartsBelowTheFolder)
{
    struct Case {
        const char* name;
        std::vector<std::string> parts;
    };
    const Case cases[] = {
        {"a.hex", {"a.hex"}},
        {"dir/sub/x", {"dir", "sub", "x"}},
        {"dir\\x", {"dir", "x"}},
        {"./a//b/", {"a", "b"}},
        {"", {}},
        {"/etc/passwd", {}},
        {"\\x", {}},
        {"c:x", {}},
        {"a/../b", {}},
        {"..", {}},
        {"./", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CBundleArchive::SafeParts(c.name), c.parts) << c.name;
    }
    EXPECT_TRUE(CBundleArchive::SafeParts(std::string(256, 'a')).empty());
    EXPECT_EQ(CBundleArchive::SafeParts(std::string(255, 'a')).size(), 1u);
}

TEST(BundleLimitsSetting, TheSizeLimitComesFromTheSettings)
{
    com::test::TemporaryFolder folder("bundle-settings");
    const platform::ScopedRegistryStore store(platform::StoreLocation{folder.path() / "hives", folder.path() / "run"});
    EXPECT_EQ(BundleLimits::FromSettings().totalBytes, std::uint64_t{2} << 30); // nothing set
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKey(HKEY_CURRENT_USER, "Software\\Tessovar\\Vemo Software Download\\Settings", &key),
        ERROR_SUCCESS);
    const DWORD megabytes = 3;
    ASSERT_EQ(RegSetValueEx(key, "Bundle Size Limit", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&megabytes),
                  sizeof megabytes),
        ERROR_SUCCESS);
    EXPECT_EQ(BundleLimits::FromSettings().totalBytes, std::uint64_t{3} << 20);
    // Zero, or a value of another type, leaves the default.
    const DWORD zero = 0;
    RegSetValueEx(key, "Bundle Size Limit", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&zero), sizeof zero);
    EXPECT_EQ(BundleLimits::FromSettings().totalBytes, std::uint64_t{2} << 30);
    RegSetValueEx(key, "Bundle Size Limit", 0, REG_SZ, reinterpret_cast<const BYTE*>("5"), 2);
    EXPECT_EQ(BundleLimits::FromSettings().totalBytes, std::uint64_t{2} << 30);
    RegCloseKey(key);
}

} // namespace
} // namespace vemo::download::test
