// A ZRN file written by the frame, the configuration accessor and the EFS
// backup storage, decoded by python3-olefile and the documented layouts
// alone (zrn_layout.py), so that a fault shared by our writer and our
// reader cannot pass.
#include <gtest/gtest.h>

#include <sstream>

#include "client/viaserver/PhoneStorage.h"
#include "client/viaserver/tests/zrn_fixtures.h"
#include "com/storage/tests/test_support.h"

namespace vemo::backup {
namespace {

using storage::testing::TemporaryFolder;

std::vector<std::string> decode(const std::string& path)
{
    const auto script = std::string(VEMO_VIASERVER_TEST_DIR) + "/zrn_layout.py";
    const auto result = storage::testing::run({storage::testing::python(), script, path});
    EXPECT_EQ(result.status, 0) << result.output.substr(0, 2000);
    std::vector<std::string> lines;
    std::istringstream text(result.output);
    for (std::string line; std::getline(text, line);) {
        lines.push_back(line);
    }
    return lines;
}

TEST(ZrnOracleTest, OlefileDecodesEveryStreamByTheLayouts)
{
    TemporaryFolder folder;
    const std::string path = (folder / "full.zrn").string();
    testing::writeFullBackup(path);
    const auto lines = decode(path);
    const auto expected = testing::fullBackupManifest();
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].substr(0, 300), expected[i].substr(0, 300)) << "line " << i;
        EXPECT_TRUE(lines[i] == expected[i]) << "line " << i << " differs further on";
    }
}

// The decoder itself notices a departure from the layouts.
TEST(ZrnOracleTest, DecoderReportsACraftedRecord)
{
    TemporaryFolder folder;
    const std::string path = (folder / "short.zrn").string();
    testing::writeHostileFile(path, testing::HostileKind::ShortRecord);
    const auto lines = decode(path);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "error record 00000071/00000000 is 100 bytes"), 1);
}

} // namespace
} // namespace vemo::backup
