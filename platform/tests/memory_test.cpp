#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/file_mapping.h"
#include "platform/virtual_memory.h"

namespace vemo::platform {
namespace {

TEST(VirtualMemoryTest, CommittedPagesAreUsableAndDecommitGivesZerosBack)
{
    auto memory = VirtualMemory::reserve(3 * VirtualMemory::pageSize() + 1);
    ASSERT_TRUE(memory.ok()) << memory.error().message();
    EXPECT_EQ(memory->size(), 4 * VirtualMemory::pageSize());

    // Committing a range that starts inside a page commits the whole page.
    ASSERT_TRUE(memory->commit(VirtualMemory::pageSize() + 10, 5).ok());
    memory->base()[VirtualMemory::pageSize()] = 0x5A;
    EXPECT_EQ(memory->base()[VirtualMemory::pageSize()], 0x5A);

    ASSERT_TRUE(memory->decommit().ok());
    ASSERT_TRUE(memory->commit(0, memory->size()).ok());
    EXPECT_EQ(memory->base()[VirtualMemory::pageSize()], 0);

    EXPECT_FALSE(memory->commit(memory->size(), 1).ok());
}

class FileMappingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/vemo-mapping-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(root_); }
    std::filesystem::path root_;
};

TEST_F(FileMappingTest, MapsContentEmptyFilesAndRefusesWhatIsNoFile)
{
    const auto path = root_ / "data.bin";
    std::ofstream(path, std::ios::binary) << "hello";
    auto mapping = FileMapping::open(path, false);
    ASSERT_TRUE(mapping.ok()) << mapping.error().message();
    ASSERT_EQ(mapping->size(), 5u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(mapping->data()), 5), "hello");

    const auto empty = root_ / "empty.bin";
    std::ofstream(empty, std::ios::binary).flush();
    auto emptyMapping = FileMapping::open(empty, false);
    ASSERT_TRUE(emptyMapping.ok());
    EXPECT_TRUE(emptyMapping->isOpen());
    EXPECT_EQ(emptyMapping->size(), 0u);

    auto missing = FileMapping::open(root_ / "missing", false);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code, ENOENT);
    EXPECT_FALSE(FileMapping::open(root_, false).ok());
}

TEST_F(FileMappingTest, WritableMappingChangesTheFile)
{
    const auto path = root_ / "data.bin";
    std::ofstream(path, std::ios::binary) << "abc";
    {
        auto mapping = FileMapping::open(path, true);
        ASSERT_TRUE(mapping.ok());
        mapping->data()[1] = 'X';
    }
    std::ifstream in(path, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "aXc");
}

} // namespace
} // namespace vemo::platform
