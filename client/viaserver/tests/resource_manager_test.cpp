// The context table without a phone: reference counts, handles that are
// never reused, capacity, aliases, the port list from the port map, lazy
// objects by mode and the version texts.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "client/core/Diag_FTM.h"
#include "client/viaserver/Sarn_ResourceManager.h"
#include "client/viaserver/sarn_library_profile.h"
#include "platform/registry/registry.h"
#include "platform/registry/tests/registry_fixture.h"
#include "platform/serial/port_map.h"

namespace {

using Table = Sarn_ResourceManager;

class ContextTableTest : public vemo::platform::RegistryFixture {
protected:
    void TearDown() override
    {
        Table::DestroyAll();
        Table::ClearPortAliasList();
        Table::SetIsUsingVemo(false);
        RegistryFixture::TearDown();
    }

    // Links a device path to a port name in the port map, as the system's
    // serial device map holds it.
    static void mapPort(const std::string& device, const std::string& portName)
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, vemo::platform::PortMap::kDeviceMapKey, 0, nullptr, 0,
                      KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueEx(key, device.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(portName.c_str()),
                      static_cast<DWORD>(portName.size() + 1)),
            ERROR_SUCCESS);
        RegCloseKey(key);
    }
};

TEST_F(ContextTableTest, OpeningAPortTwiceSharesOneCountedContext)
{
    const SarnContextHandle first = Table::CreateContext(5);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(Table::CreateContext(5), first);
    EXPECT_EQ(Table::GetReferenceCount(first), 2);

    Table::DestroyContext(first, false);
    unsigned short port = 0;
    ASSERT_TRUE(Table::GetComPortNumber(first, &port));
    EXPECT_EQ(port, 5);
    Table::DestroyContext(first, false);
    EXPECT_FALSE(Table::GetComPortNumber(first, &port));
    EXPECT_EQ(Table::GetContextCount(), 0u);

    const SarnContextHandle forced = Table::CreateContext(5);
    Table::CreateContext(5);
    Table::DestroyContext(forced, true);
    EXPECT_EQ(Table::GetContextCount(), 0u);
    // An unknown handle changes nothing.
    Table::DestroyContext(forced, true);
    Table::DestroyContext(nullptr, false);
}

TEST_F(ContextTableTest, HandlesAndNamesAreNeverReused)
{
    std::set<SarnContextHandle> seen;
    std::vector<int> numbers;
    for (int round = 0; round < 3; ++round) {
        const SarnContextHandle handle = Table::CreateContext(9);
        ASSERT_NE(handle, nullptr);
        EXPECT_TRUE(seen.insert(handle).second);
        const std::string name = Table::GetContextName(handle);
        ASSERT_EQ(name.rfind("Sarn_ResourceManager::CreateContext() - #", 0), 0u) << name;
        numbers.push_back(std::stoi(name.substr(name.find('#') + 1)));
        Table::DestroyContext(handle, false);
        // The old handle is stale: it reaches no context, not even the
        // next one made for the same port.
        EXPECT_EQ(Table::GetDiag_FTM(handle), nullptr);
        EXPECT_EQ(Table::GetContextName(handle), "");
    }
    EXPECT_LT(numbers[0], numbers[1]);
    EXPECT_LT(numbers[1], numbers[2]);
}

TEST_F(ContextTableTest, TableHoldsTheProfilesNumberOfContexts)
{
    // The main program's build holds 50, the front ends' build 20.
    const unsigned capacity = sarnLibraryProfile().maxContexts;
    ASSERT_EQ(capacity, unsigned{SARN_EXPECTED_CONTEXTS});
    std::vector<SarnContextHandle> handles;
    for (unsigned port = 1; port <= capacity; ++port) {
        handles.push_back(Table::CreateContext(static_cast<std::uint16_t>(port)));
        ASSERT_NE(handles.back(), nullptr) << port;
    }
    EXPECT_EQ(Table::CreateContext(static_cast<std::uint16_t>(capacity + 1)), nullptr);
    // Another reference to an open port still works when the table is full.
    EXPECT_EQ(Table::CreateContext(3), handles[2]);
    Table::DestroyContext(handles[10], false);
    EXPECT_NE(Table::CreateContext(static_cast<std::uint16_t>(capacity + 1)), nullptr);
    EXPECT_EQ(Table::GetContextCount(), capacity);
    Table::DestroyAll();
    EXPECT_EQ(Table::GetContextCount(), 0u);
}

TEST_F(ContextTableTest, FirstAliasOfALogicalPortWins)
{
    EXPECT_EQ(Table::CreateContext_LogicalPort(3), nullptr);
    EXPECT_TRUE(Table::AddPortAliasEntry(3, 7));
    EXPECT_TRUE(Table::AddPortAliasEntry(3, 9));
    std::uint16_t port = 0;
    ASSERT_TRUE(Table::GetPortAliasEntry(3, port));
    EXPECT_EQ(port, 7);
    const SarnContextHandle handle = Table::CreateContext_LogicalPort(3);
    unsigned short opened = 0;
    ASSERT_TRUE(Table::GetComPortNumber(handle, &opened));
    EXPECT_EQ(opened, 7);
    EXPECT_TRUE(Table::ClearPortAliasList());
    port = 42;
    EXPECT_FALSE(Table::GetPortAliasEntry(3, port));
    EXPECT_EQ(port, 42);
}

TEST_F(ContextTableTest, PortListKeepsMapOrderAndWholePortNumbers)
{
    mapPort("/dev/null", "COM7");
    mapPort("/dev/zero", "COM300");
    mapPort("/dev/full", "COM2");
    mapPort("/dev/random", "COM12");
    mapPort("/dev/urandom", "garbage");

    unsigned short ports[8] = {};
    unsigned short count = 2;
    ASSERT_TRUE(Table::GetAllPortList(&count, ports));
    EXPECT_EQ(count, 2);
    EXPECT_EQ(ports[0], 7);
    // 300 is not cut to 8 bits (44).
    EXPECT_EQ(ports[1], 300);

    // Ports the machine really has may follow the ones written here.
    count = 8;
    ASSERT_TRUE(Table::GetAllPortList(&count, ports));
    ASSERT_GE(count, 4);
    EXPECT_EQ(std::vector<unsigned short>(ports, ports + 4), (std::vector<unsigned short>{7, 300, 2, 12}));

    count = 0;
    EXPECT_TRUE(Table::GetAllPortList(&count, nullptr));
    EXPECT_EQ(count, 0);
    EXPECT_FALSE(Table::GetAllPortList(nullptr, ports));
}

// No server is registered here: server mode makes no objects and lists no
// ports.
TEST_F(ContextTableTest, ServerModeWithoutAServerGivesNoObjectsAndNoPorts)
{
    const SarnContextHandle direct = Table::CreateContext(4);
    EXPECT_NE(Table::GetDiag_FTM(direct), nullptr);
    EXPECT_EQ(Table::GetDiag_FTM(direct), Table::GetDiag_FTM(direct));
    EXPECT_EQ(Table::GetVemoServer(direct), nullptr);
    EXPECT_EQ(Table::GetSoftwareDownload(direct), nullptr);
    EXPECT_EQ(Table::GetEFS(direct), nullptr);

    Table::SetIsUsingVemo(true);
    const SarnContextHandle server = Table::CreateContext(6);
    EXPECT_EQ(Table::GetDiag_FTM(server), nullptr);
    EXPECT_EQ(Table::FindDiag_FTM(server), nullptr);
    unsigned short count = 4;
    unsigned short ports[4];
    EXPECT_FALSE(Table::GetAllPortList(&count, ports));
    EXPECT_EQ(count, 0);
    EXPECT_EQ(Table::GetVemoServer(server), nullptr);
    count = 4;
    EXPECT_FALSE(Table::GetAvailablePhonesPortList(&count, ports, 0, nullptr));
    EXPECT_EQ(count, 0);
    // The object made in direct mode stays.
    EXPECT_NE(Table::FindDiag_FTM(direct), nullptr);
}

TEST_F(ContextTableTest, LeasedCommandObjectOutlivesItsContext)
{
    const SarnContextHandle handle = Table::CreateContext(8);
    std::shared_ptr<Diag_FTM> lease = Table::LeaseDiag_FTM(handle);
    ASSERT_NE(lease, nullptr);
    Table::DestroyContext(handle, true);
    EXPECT_EQ(Table::LeaseDiag_FTM(handle), nullptr);
    // Still a whole object: a request on another thread would finish.
    EXPECT_EQ(lease->GetComPort(), 8);
    EXPECT_TRUE(lease->ConfigureTimeOut(0, 100));
}

TEST_F(ContextTableTest, VersionTextsFitTheirBuffer)
{
    char buffer[32];
    std::memset(buffer, 0x55, sizeof buffer);
    Table::GetLibraryVersion(buffer);
    EXPECT_STREQ(buffer, "SARN V04." SARN_EXPECTED_VERSION ",DORMIKAS");
    EXPECT_EQ(std::strlen(buffer), 20u);
    EXPECT_EQ(static_cast<unsigned char>(buffer[21]), 0x55);

    Table::SetIsUsingVemo(true);
    std::memset(buffer, 0x55, sizeof buffer);
    Table::GetLibraryVersion(buffer);
    EXPECT_STREQ(buffer, "SARN V04." SARN_EXPECTED_VERSION ",VEMO");
    EXPECT_EQ(static_cast<unsigned char>(buffer[17]), 0x55);
    Table::GetLibraryVersion(nullptr);
}

} // namespace
