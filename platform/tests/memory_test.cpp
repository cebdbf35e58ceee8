/*
 * Tests VirtualMemory reservations and FileMapping views of files. isMapped asks mincore whether a
 * page is still in the address space, which lets the move and close tests prove that the replaced
 * reservation or view was unmapped and the kept one was not. The VirtualMemory tests check that
 * sizes round up to whole pages and that commit covers whole pages. They also check that
 * decommitted pages read as zero after the next commit, and that a move hands the reservation on.
 * The FileMapping tests map files read-only and writable. An empty file opens with size 0, while a
 * missing path (ENOENT) and a folder are refused. Moves and close empty the source.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/file_mapping.h"
#include "platform/virtual_memory.h"

namespace vemo::platform {
namespace {

// Whether the page holding `address` is mapped in this process (mincore
// answers ENOMEM for a range that is not).
bool isMapped(const void* address)
{
    const auto page = VirtualMemory::pageSize();
    // mincore needs a page-aligned start, so the address is rounded down. With 4096-byte pages,
    // address 0x1234 becomes 0x1000.
    auto* start = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(address) / page * page);
    unsigned char resident = 0;
    // Only the return value counts: a mapped page that is not resident still yields true, and the
    // residency byte is ignored.
    return ::mincore(start, page, &resident) == 0;
}

TEST(VirtualMemoryTest, CommittedPagesAreUsableAndDecommitGivesZerosBack)
{
    // A request of three pages plus one byte rounds up to four whole pages.
    auto memory = VirtualMemory::reserve(3 * VirtualMemory::pageSize() + 1);
    ASSERT_TRUE(memory.ok()) << memory.error().message();
    EXPECT_EQ(memory->size(), 4 * VirtualMemory::pageSize());

    // Committing a range that starts inside a page commits the whole page.
    ASSERT_TRUE(memory->commit(VirtualMemory::pageSize() + 10, 5).ok());
    // Offset pageSize is usable because the commit at pageSize + 10 took in page 1 from its first
    // byte.
    memory->base()[VirtualMemory::pageSize()] = 0x5A;
    EXPECT_EQ(memory->base()[VirtualMemory::pageSize()], 0x5A);

    ASSERT_TRUE(memory->decommit().ok());
    ASSERT_TRUE(memory->commit(0, memory->size()).ok());
    // The byte written before the decommit reads back as 0 after committing again.
    EXPECT_EQ(memory->base()[VirtualMemory::pageSize()], 0);

    // A commit that starts at size() lies past the reservation and is refused.
    EXPECT_FALSE(memory->commit(memory->size(), 1).ok());
}

TEST(VirtualMemoryTest, MovingHandsTheReservationOnAndTheLastOwnerReleasesIt)
{
    // A one-byte request still reserves one full page, as the size check after the move shows.
    auto reserved = VirtualMemory::reserve(1);
    ASSERT_TRUE(reserved.ok());
    std::uint8_t* const base = reserved->base();
    VirtualMemory moved(std::move(*reserved));
    // The moved-from object is left with a null base and size 0, so it has nothing to release.
    EXPECT_EQ(reserved->base(), nullptr);
    EXPECT_EQ(reserved->size(), 0u);
    EXPECT_EQ(moved.base(), base);
    EXPECT_EQ(moved.size(), VirtualMemory::pageSize());

    auto other = VirtualMemory::reserve(1);
    ASSERT_TRUE(other.ok());
    std::uint8_t* const otherBase = other->base();
    *other = std::move(moved);
    // Move assignment released the reservation that other held before, while the incoming one
    // stays mapped.
    EXPECT_FALSE(isMapped(otherBase));
    EXPECT_TRUE(isMapped(base));
    EXPECT_EQ(other->base(), base);
    EXPECT_EQ(moved.base(), nullptr);

    *other = VirtualMemory();
    // Assigning an empty VirtualMemory releases the reservation held until then.
    EXPECT_FALSE(isMapped(base));
    EXPECT_EQ(other->size(), 0u);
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
    // The literal is written without its terminator, so the file holds exactly 5 bytes.
    std::ofstream(path, std::ios::binary) << "hello";
    auto mapping = FileMapping::open(path, false);
    ASSERT_TRUE(mapping.ok()) << mapping.error().message();
    ASSERT_EQ(mapping->size(), 5u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(mapping->data()), 5), "hello");

    const auto empty = root_ / "empty.bin";
    // Opening and flushing without writing leaves a 0-byte file.
    std::ofstream(empty, std::ios::binary).flush();
    auto emptyMapping = FileMapping::open(empty, false);
    ASSERT_TRUE(emptyMapping.ok());
    // An empty file counts as open with size 0 instead of being refused.
    EXPECT_TRUE(emptyMapping->isOpen());
    EXPECT_EQ(emptyMapping->size(), 0u);

    auto missing = FileMapping::open(root_ / "missing", false);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code, ENOENT);
    // A folder cannot be mapped.
    EXPECT_FALSE(FileMapping::open(root_, false).ok());
}

TEST_F(FileMappingTest, WritableMappingChangesTheFile)
{
    const auto path = root_ / "data.bin";
    std::ofstream(path, std::ios::binary) << "abc";
    {
        auto mapping = FileMapping::open(path, true);
        ASSERT_TRUE(mapping.ok());
        // The write goes through the shared view and reaches the file by the time the mapping is
        // destroyed at the end of the block.
        mapping->data()[1] = 'X';
    }
    std::ifstream in(path, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "aXc");
}

TEST_F(FileMappingTest, MovingHandsTheViewOnAndCloseUnmapsIt)
{
    const auto path = root_ / "data.bin";
    std::ofstream(path, std::ios::binary) << "hello";
    const auto empty = root_ / "empty.bin";
    std::ofstream(empty, std::ios::binary).flush();

    auto opened = FileMapping::open(path, false);
    ASSERT_TRUE(opened.ok());
    const std::uint8_t* const view = opened->data();
    FileMapping moved(std::move(*opened));
    // The moved-from mapping reports closed, with a null view and size 0.
    EXPECT_FALSE(opened->isOpen());
    EXPECT_EQ(opened->data(), nullptr);
    EXPECT_EQ(opened->size(), 0u);
    ASSERT_TRUE(moved.isOpen());
    EXPECT_EQ(moved.data(), view);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(moved.data()), moved.size()), "hello");

    // Taking another mapping's place unmaps the view held before.
    auto emptyMapping = FileMapping::open(empty, false);
    ASSERT_TRUE(emptyMapping.ok());
    // Move assignment unmaps the view that moved held before, which isMapped confirms on the old
    // address.
    moved = std::move(*emptyMapping);
    EXPECT_FALSE(isMapped(view));
    EXPECT_TRUE(moved.isOpen());
    EXPECT_EQ(moved.size(), 0u);
    EXPECT_FALSE(emptyMapping->isOpen());

    auto again = FileMapping::open(path, true);
    ASSERT_TRUE(again.ok());
    const std::uint8_t* const writable = again->data();
    // close() unmaps at once, without waiting for destruction, and leaves the object empty.
    again->close();
    EXPECT_FALSE(isMapped(writable));
    EXPECT_FALSE(again->isOpen());
    EXPECT_EQ(again->data(), nullptr);
    EXPECT_EQ(again->size(), 0u);
}

} // namespace
} // namespace vemo::platform
