/*
 * Tests of the in-memory phone image and the paged memory beneath it. They check that unwritten
 * bytes read as 0xFF and commit nothing, and that a write stretches its region's size counted from
 * the region's start. They check that region 1 is laid out in memory after region 0, and that
 * accesses past the capacity throw a PhoneImageException carrying the expected message, kind, code
 * and length. They also check how the paged memory commits from its start and forgets everything
 * on decommit. Each test builds its own objects, so no state passes between tests.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "agents/download/image/CMemoryPhoneImage.h"
#include "agents/download/image/CPagedImageMemory.h"
#include "agents/download/image/PhoneImageException.h"

namespace {

// The buffer starts as 0x00 rather than 0xFF, so bytes a read leaves untouched cannot pass for
// erased ones in allErased.
std::vector<BYTE> readBack(const CPhoneImage& image, DWORD address, DWORD length, int region = 0)
{
    std::vector<BYTE> bytes(length, 0x00);
    image.Read(address, bytes.data(), length, region);
    return bytes;
}

// An empty vector also counts as erased, since all_of is true for no elements.
bool allErased(const std::vector<BYTE>& bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](BYTE b) { return b == 0xFF; });
}

TEST(MemoryPhoneImageTest, NewImageReadsErasedWithoutCommittingMemory)
{
    // A size of 64 gives a capacity of 64 * 1024 = 65536 bytes.
    CMemoryPhoneImage image(64);
    EXPECT_EQ(image.GetCapacity(), 65536u);
    EXPECT_TRUE(allErased(readBack(image, 0, 65536)));
    // Reading the whole capacity must not commit any memory.
    EXPECT_EQ(image.GetPagedMemory().GetCommitted(), 0u);
    EXPECT_EQ(image.GetSize(0), 0u);
    EXPECT_EQ(image.GetDigest(4096), CImageDigest());

    // Only the low 24 bits of the size count.
    CMemoryPhoneImage wrapped(0x1000040);
    // 0x1000040 keeps only 0x40 = 64 after masking to 24 bits, so the capacity is again 65536.
    EXPECT_EQ(wrapped.GetCapacity(), 65536u);
}

TEST(MemoryPhoneImageTest, WritesGrowTheirRegionAndLeaveTheRestErased)
{
    CMemoryPhoneImage image(64);
    // The size is measured from this start: a 16-byte write at 0x1100 gives 0x1100 + 16 - 0x1000 =
    // 0x110, and the end is 0x110F, the last byte written.
    image.SetStart(0x1000, 0);
    const std::vector<BYTE> data(16, 0x5A);
    image.Write(0x1100, data.data(), 16, 0);
    EXPECT_EQ(image.GetSize(0), 0x110u);
    EXPECT_EQ(image.GetEnd(0), 0x110Fu);
    EXPECT_EQ(readBack(image, 0x1100, 16), data);
    // The 0x100 bytes between the region's start and the write were never written, so they read as
    // erased.
    EXPECT_TRUE(allErased(readBack(image, 0x1000, 0x100)));

    // A write inside the region does not shrink it.
    image.Write(0x1000, data.data(), 4, 0);
    // The size only grows: 0x1000 + 4 lies below the current end, so the size stays 0x110.
    EXPECT_EQ(image.GetSize(0), 0x110u);
}

TEST(MemoryPhoneImageTest, RegionOneLiesDirectlyAfterRegionZero)
{
    CMemoryPhoneImage image(64);
    image.SetStart(0, 0);
    image.SetStart(0x8000000, 1);
    const std::vector<BYTE> zero(0x100, 0x11);
    const std::vector<BYTE> one(0x10, 0x22);
    image.Write(0, zero.data(), 0x100, 0);
    image.Write(0x8000000, one.data(), 0x10, 1);
    EXPECT_EQ(image.GetSize(1), 0x10u);
    // Memory offset of region 1 = address - its start + region 0's size.
    EXPECT_EQ(readBack(image, 0x100, 0x10, 0), one);
    // GetPointer with one argument reaches that same memory byte at offset 0x100.
    EXPECT_EQ(*image.GetPointer(0x100), 0x22);
}

// One access that must throw; message is the exact text the PhoneImageException must carry.
struct BoundsCase {
    const char* name;
    DWORD address;
    DWORD length;
    bool write;
    const char* message;
};

TEST(MemoryPhoneImageTest, AccessOutsideTheCapacityFailsWithKindAndCodeZero)
{
    // 0xFFF8 + 16 ends at 0x10008, past 65536. 0x10000 is the first byte beyond the capacity.
    // 0xFFFF + 2 ends one byte past it. 0x0FFF lies below the start 0x1000 and wraps to a huge
    // offset. 0xFFFFFFF0 + 0x20 overflows 32 bits.
    const BoundsCase cases[] = {
        {"write past the end", 0xFFF8, 16, true, "Write Failure"},
        {"write at the capacity", 0x10000, 1, true, "Write Failure"},
        {"read past the end", 0xFFFF, 2, false, "Read Failure"},
        {"read below the region start wraps", 0x0FFF, 1, false, "Read Failure"},
        {"write wrapping the address space", 0xFFFFFFF0, 0x20, true, "Write Failure"},
    };
    for (const auto& c : cases) {
        CMemoryPhoneImage image(64);
        // Only the below-start case needs the region to start above 0.
        if (c.address == 0x0FFF) {
            image.SetStart(0x1000, 0);
        }
        std::vector<BYTE> buffer(c.length, 0);
        try {
            if (c.write) {
                image.Write(c.address, buffer.data(), c.length, 0);
            } else {
                image.Read(c.address, buffer.data(), c.length, 0);
            }
            // Reached only when the access did not throw.
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const PhoneImageException& e) {
            EXPECT_EQ(e.GetMessage(), c.message) << c.name;
            EXPECT_EQ(e.GetKind(), 0u) << c.name;
            EXPECT_EQ(e.GetCode(), 0u) << c.name;
            EXPECT_EQ(e.GetLength(), c.length) << c.name;
        }
        // Checked after the read cases too; no failed access may change region 0's size.
        EXPECT_EQ(image.GetSize(0), 0u) << c.name << ": a failed write must not grow the region";
    }
    // The last byte is still reachable.
    CMemoryPhoneImage image(64);
    const BYTE value = 7;
    // 0xFFFF is the capacity minus one, so a one-byte write there fits.
    image.Write(0xFFFF, &value, 1, 0);
    EXPECT_EQ(readBack(image, 0xFFFF, 1)[0], 7);
    // So are regions other than 0 and 1 not.
    EXPECT_THROW(image.Read(0, nullptr, 0, 2), PhoneImageException);
    EXPECT_THROW(image.Write(0, &value, 1, -1), PhoneImageException);
}

TEST(MemoryPhoneImageTest, ClearErasesWhatWasWritten)
{
    // 1024 gives a capacity of 1048576 bytes, so offset 300000 lies inside it.
    CMemoryPhoneImage image(1024);
    const std::vector<BYTE> data(100, 0);
    image.Write(300000, data.data(), 100, 0);
    image.Clear();
    // The range starts 10 bytes before the written block and ends 100 bytes after it; after Clear
    // all of it reads as 0xFF.
    EXPECT_TRUE(allErased(readBack(image, 299990, 200)));
}

TEST(PagedImageMemoryTest, CommitsFromTheStartInStepsOfHalfAMebibyte)
{
    CPagedImageMemory memory;
    memory.Reserve(4 << 20);
    // With the fill flag set, committed memory reads as erased.
    memory.Fill();
    const BYTE value = 0x42;
    memory.Write(0x100, &value, 1);
    // A one-byte write at 0x100 commits one whole kCommitStep, counted from offset 0.
    EXPECT_EQ(memory.GetCommitted(), CPagedImageMemory::kCommitStep);

    // A write far ahead commits everything up to it in one block.
    memory.Write(0x200000, &value, 1);
    // The commit reaches exactly one byte past the written one: 0x200000 + 1.
    EXPECT_EQ(memory.GetCommitted(), 0x200001u);

    // Near the end the step is what is left of the reservation.
    memory.Write((4 << 20) - 1, &value, 1);
    // Writing the last byte commits the remainder, so the committed size equals the 4 MiB
    // reservation.
    EXPECT_EQ(memory.GetCommitted(), static_cast<std::uint64_t>(4 << 20));

    std::vector<BYTE> bytes(3);
    memory.Read(0xFF, bytes.data(), 3);
    // Only byte 0x100 holds 0x42; its neighbours on both sides stay erased.
    EXPECT_EQ(bytes, (std::vector<BYTE>{0xFF, 0x42, 0xFF}));
}

TEST(PagedImageMemoryTest, ReadsBeyondTheCommittedPartAreErasedAndCommitNothing)
{
    CPagedImageMemory memory;
    memory.Reserve(2 << 20);
    memory.Fill();
    const std::vector<BYTE> data(16, 0x33);
    // These 8 bytes end exactly at kCommitStep, so one step covers them.
    memory.Write(CPagedImageMemory::kCommitStep - 8, data.data(), 8);
    ASSERT_EQ(memory.GetCommitted(), CPagedImageMemory::kCommitStep);
    std::vector<BYTE> bytes(16);
    // The last 8 of these 16 bytes lie beyond the committed part; they read as 0xFF, and the read
    // commits nothing more.
    memory.Read(CPagedImageMemory::kCommitStep - 8, bytes.data(), 16);
    EXPECT_EQ(std::vector<BYTE>(bytes.begin(), bytes.begin() + 8), std::vector<BYTE>(8, 0x33));
    EXPECT_EQ(std::vector<BYTE>(bytes.begin() + 8, bytes.end()), std::vector<BYTE>(8, 0xFF));
    EXPECT_EQ(memory.GetCommitted(), CPagedImageMemory::kCommitStep);
}

TEST(PagedImageMemoryTest, ReservationErrors)
{
    CPagedImageMemory memory;
    memory.Reserve(64 * 1024);
    // A request no larger than the current reservation leaves the reservation unchanged.
    memory.Reserve(32 * 1024); // not above the first: nothing happens
    EXPECT_EQ(memory.GetReserved(), 64u * 1024);
    try {
        // A larger request on an existing reservation throws "Paged Allocation", code 108, kind 1,
        // address 0, with the requested size as the length.
        memory.Reserve(128 * 1024);
        ADD_FAILURE() << "a larger reservation must fail";
    } catch (const PhoneImageException& e) {
        EXPECT_EQ(e.GetMessage(), "Paged Allocation");
        EXPECT_EQ(e.GetCode(), 108u);
        EXPECT_EQ(e.GetKind(), 1u);
        EXPECT_EQ(e.GetAddress(), 0u);
        EXPECT_EQ(e.GetLength(), 128u * 1024);
    }

    // A reservation the system refuses is reported the same way.
    CPagedImageMemory huge;
    // 2^62 bytes is more than the system grants, and the failure surfaces as the same exception
    // type.
    EXPECT_THROW(huge.Reserve(std::uint64_t{1} << 62), PhoneImageException);

    const BYTE value = 1;
    try {
        // Two bytes starting at the reservation's last byte run one byte past the end; the
        // exception reports code 145 and the address where the write began.
        memory.Write(64 * 1024 - 1, &value, 2);
        ADD_FAILURE() << "a write past the reservation must fail";
    } catch (const PhoneImageException& e) {
        EXPECT_EQ(e.GetMessage(), "Write");
        EXPECT_EQ(e.GetCode(), 145u);
        EXPECT_EQ(e.GetKind(), 1u);
        EXPECT_EQ(e.GetAddress(), 64u * 1024 - 1);
    }
    // An offset equal to the reservation size is outside it.
    EXPECT_THROW(memory.GetPointer(64 * 1024), PhoneImageException);
}

TEST(PagedImageMemoryTest, PointerCommitsItsBytesAndDecommitForgetsEverything)
{
    CPagedImageMemory memory;
    memory.Reserve(1 << 20);
    // Without the fill flag fresh memory is not erased, but a byte reached
    // through a pointer reads as erased as it did before.
    BYTE* byte = memory.GetPointer(10, 4);
    EXPECT_EQ(byte[0], 0xFF);
    EXPECT_EQ(byte[3], 0xFF);
    byte[1] = 0x77;
    BYTE read = 0;
    // A change made through the pointer is seen by Read, so both reach the same memory.
    memory.Read(11, &read, 1);
    EXPECT_EQ(read, 0x77);

    memory.Fill();
    EXPECT_TRUE(memory.IsFilled());
    // Decommit drops all committed memory and clears the fill flag; the read that follows gives
    // 0xFF again.
    memory.Decommit();
    EXPECT_EQ(memory.GetCommitted(), 0u);
    EXPECT_FALSE(memory.IsFilled());
    memory.Read(11, &read, 1);
    EXPECT_EQ(read, 0xFF);
}

} // namespace
