// Marlet's one-slot instance table, with two handles on the block in one
// process standing for two copies of the program (each handle holds the
// block as a process does), in a private runtime folder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "com/tests/temporary_folder.h"
#include "frontends/update/CInstanceTable.h"

namespace {

using vemo::marlet::CInstanceTable;
namespace fs = std::filesystem;

class MarletInstanceTable : public ::testing::Test {
protected:
    MarletInstanceTable()
    {
        fs::permissions(folder.path(), fs::perms::owner_all);
        ::setenv("VEMO_RUNTIME_DIR", folder.path().c_str(), 1);
    }
    ~MarletInstanceTable() override { ::unsetenv("VEMO_RUNTIME_DIR"); }

    // The block's bytes as another process sees them.
    std::vector<std::int32_t> blockFields() const
    {
        const fs::path path = folder.path() / "named" / "MarletSharedMemory.block";
        std::ifstream in(path, std::ios::binary);
        std::vector<std::int32_t> fields(3, -1);
        in.read(reinterpret_cast<char*>(fields.data()), 12);
        EXPECT_EQ(fs::file_size(path), 12u);
        return fields;
    }

    vemo::com::test::TemporaryFolder folder{"vemo-marlet-slots"};
};

TEST_F(MarletInstanceTable, TheFirstCopyHoldsTheOnlySlotAndASecondFindsItFull)
{
    CInstanceTable first;
    EXPECT_FALSE(first.IsFull());
    EXPECT_EQ(first.GetInstanceNumber(), 1);
    EXPECT_TRUE(first.IsFirstInstance());
    first.SetPort(7);
    EXPECT_EQ(blockFields(), (std::vector<std::int32_t>{1, 7, 0}));

    // The second copy changes nothing, and its slot operations do nothing.
    CInstanceTable second;
    EXPECT_TRUE(second.IsFull());
    EXPECT_EQ(second.GetInstanceNumber(), 0);
    EXPECT_FALSE(second.IsFirstInstance());
    second.SetPort(9);
    EXPECT_EQ(second.RegisterSyncMessage(::getpid()), 0);
    second.Release();
    EXPECT_EQ(blockFields(), (std::vector<std::int32_t>{1, 7, 0}));
    EXPECT_FALSE(first.HasPortConflict());

    // A third copy is refused as well while the first holds the slot.
    CInstanceTable third;
    EXPECT_TRUE(third.IsFull());
}

TEST_F(MarletInstanceTable, AFreedSlotIsClaimedAgainAndTheBlockGoesWithItsLastHolder)
{
    std::optional<CInstanceTable> first(std::in_place);
    CInstanceTable full; // holds the block open without a slot
    ASSERT_TRUE(full.IsFull());
    first->SetPort(3);
    first.reset();
    // The block lives on through the full copy; its free slot is claimed.
    CInstanceTable next;
    EXPECT_FALSE(next.IsFull());
    EXPECT_EQ(next.GetInstanceNumber(), 1);
    EXPECT_EQ(blockFields(), (std::vector<std::int32_t>{1, 0, 0}));
    next.Release();
    full.Release();
    // Nobody holds the block: the next copy makes it afresh.
    CInstanceTable fresh;
    EXPECT_EQ(fresh.GetInstanceNumber(), 1);
    EXPECT_EQ(blockFields(), (std::vector<std::int32_t>{1, 0, 0}));
}

TEST_F(MarletInstanceTable, ClaimedPortsAreTakenOutOfAList)
{
    CInstanceTable first;
    using Ports = std::vector<std::pair<int, std::string>>;
    Ports ports{{3, "COM3"}, {0, "none"}, {5, "COM5"}, {3, "COM3 again"}};
    // Slot 1 records no port: nothing is claimed.
    EXPECT_EQ(first.RemoveClaimedPorts(ports), -1);
    EXPECT_EQ(ports.size(), 4u);
    first.SetPort(3);
    CInstanceTable full;
    EXPECT_EQ(full.RemoveClaimedPorts(ports), -1);
    EXPECT_EQ(ports, (Ports{{0, "none"}, {5, "COM5"}}));
}

// The sync message reaches the first copy's handler from a copy that
// found the table full; the first copy never sends it to itself.
TEST_F(MarletInstanceTable, TheSyncMessageReachesTheFirstCopy)
{
    std::atomic<int> received{0};
    std::atomic<WPARAM> lastW{99};
    CInstanceTable first;
    const int number = first.RegisterSyncMessage(::getpid(), [&](UINT, WPARAM wParam, LPARAM) {
        lastW = wParam;
        ++received;
        return LRESULT{1};
    });
    EXPECT_GE(number, 0xC000);
    EXPECT_EQ(blockFields(), (std::vector<std::int32_t>{1, 0, static_cast<std::int32_t>(::getpid())}));
    EXPECT_TRUE(first.SendSyncToFirst(0, 0));
    EXPECT_EQ(received.load(), 0);

    CInstanceTable second;
    ASSERT_TRUE(second.IsFull());
    // The send waits for the handler's answer, so the count is final here.
    EXPECT_TRUE(second.SendSyncToFirst(1, 0));
    EXPECT_EQ(received.load(), 1);
    EXPECT_EQ(lastW.load(), 1u);

    // Once the first copy released its slot nobody is sent anything.
    first.Release();
    EXPECT_TRUE(second.SendSyncToFirst(0, 0));
    EXPECT_EQ(received.load(), 1);
}

} // namespace
