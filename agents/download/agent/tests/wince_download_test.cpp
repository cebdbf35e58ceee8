// The WinCE image download on the real port and phone components and the
// simulated phone's streaming programmer: a record image of several
// regions lands byte for byte in the phone's flash, the phone is waited
// for after its reset, and a phone outside stream-download mode is refused
// before anything is sent.
#include <fstream>

#include "agents/download/agent/tests/agent_phone_fixture.h"

namespace vemo::download::test {
namespace {

struct Region {
    DWORD address;
    std::vector<BYTE> bytes;
};

void put32(std::ofstream& out, DWORD value)
{
    const char bytes[4] = {static_cast<char>(value), static_cast<char>(value >> 8), static_cast<char>(value >> 16),
        static_cast<char>(value >> 24)};
    out.write(bytes, 4);
}

// "B000FF\n", image start and length, then address, length, byte sum and
// data per record, and the closing record (address and sum 0).
void writeRecordImage(const std::filesystem::path& path, const std::vector<Region>& regions)
{
    std::ofstream out(path, std::ios::binary);
    out << "B000FF\n";
    put32(out, regions.front().address);
    put32(out, 0);
    for (const Region& region : regions) {
        DWORD sum = 0;
        for (BYTE b : region.bytes) {
            sum += b;
        }
        put32(out, region.address);
        put32(out, static_cast<DWORD>(region.bytes.size()));
        put32(out, sum);
        out.write(reinterpret_cast<const char*>(region.bytes.data()), static_cast<std::streamsize>(region.bytes.size()));
    }
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
}

std::vector<BYTE> pattern(std::size_t size, unsigned seed)
{
    std::vector<BYTE> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<BYTE>(i * 7 + seed * 13 + (i >> 8));
    }
    return bytes;
}

class WinCeDownloadTest : public AgentPhoneFixture<> {
protected:
    void configurePhone(sim::SimulatedPhoneOptions& options) override
    {
        options.config.flashable = true;
        options.config.rebootTime = std::chrono::milliseconds(20);
    }

    // The phone's streaming programmer, as the phone component sees it.
    void enterStreamMode()
    {
        engine().setMode(sim::PhoneMode::Programmer);
        ASSERT_EQ(port->SetPortMode(modeNone), S_OK); // detection again
        ASSERT_TRUE(waitForPhoneMode(modeStreamDownload)) << "the programmer was never detected";
    }
    std::vector<AgentEvent> downloadEvents()
    {
        std::vector<AgentEvent> found;
        for (const auto& event : recorder->events()) {
            if (event.name == "DownloadEvent" && event.values.at(0) != 117) {
                found.push_back(event);
            }
        }
        return found;
    }
    static std::vector<std::pair<ULONG, ULONG>> codes(const std::vector<AgentEvent>& events)
    {
        std::vector<std::pair<ULONG, ULONG>> result;
        for (const auto& event : events) {
            result.emplace_back(event.values.at(0), event.values.at(1));
        }
        return result;
    }
};

TEST_F(WinCeDownloadTest, EveryRegionOfARecordImageLandsInTheFlash)
{
    const std::vector<Region> regions = {
        {0x00000000, pattern(3000, 1)},
        {0x00010000, pattern(1024, 2)},
        {0x00023456, pattern(5000, 3)},
    };
    writeRecordImage(root_ / "data" / "phone.bin", regions);
    enterStreamMode();
    // The phone's 30 s after its reset, scaled, must hold its reboot and detection.
    platform::setTimeScale(0.1);
    ASSERT_EQ(requests->StartLocalDownload(com::Bstr("phone.bin").get(), nullptr, 0, nullptr, 0, 0, 0, 0, 0), S_OK);
    server->join();
    const auto events = downloadEvents();
    const std::vector<std::pair<ULONG, ULONG>> expected = {
        {612, 0}, {182, 0}, {182, 0}, {events.size() > 3 ? events[3].values.at(0) : 0, 0}, {142, 0}, {113, 0}};
    EXPECT_EQ(codes(events), expected);
    ASSERT_GT(events.size(), 3u);
    EXPECT_TRUE(events[3].values.at(0) == 209 || events[3].values.at(0) == 242);
    for (const Region& region : regions) {
        const auto stored = engine().withPhone(
            [&](sim::PhoneState& state) { return state.flash.store.readLinear(region.address, region.bytes.size()); });
        ASSERT_TRUE(stored) << std::hex << region.address;
        EXPECT_TRUE(*stored == sim::Bytes(region.bytes.begin(), region.bytes.end())) << std::hex << region.address;
    }
    // A plain image is followed by no data partition and no reset of the agent's own.
    EXPECT_TRUE(waitForPhoneMode(modeDiagnostic));
}

TEST_F(WinCeDownloadTest, APhoneOutsideStreamModeIsRefusedBeforeAnythingIsSent)
{
    writeRecordImage(root_ / "data" / "phone.bin", {{0x100, pattern(64, 4)}});
    ASSERT_EQ(requests->StartLocalDownload(com::Bstr("phone.bin").get(), nullptr, 0, nullptr, 0, 0, 0, 0, 0), S_OK);
    server->join();
    EXPECT_EQ(codes(downloadEvents()), (std::vector<std::pair<ULONG, ULONG>>{{103, 611}}));

    // A file that is no record image, on a phone that waits for one.
    std::ofstream(root_ / "data" / "broken.bin") << "B000FF\nshort";
    enterStreamMode();
    recorder->clear();
    ASSERT_EQ(requests->StartLocalDownload(com::Bstr("broken.bin").get(), nullptr, 0, nullptr, 0, 0, 0, 0, 0), S_OK);
    server->join();
    EXPECT_EQ(codes(downloadEvents()), (std::vector<std::pair<ULONG, ULONG>>{{612, 0}, {103, 102}}));
}

} // namespace
} // namespace vemo::download::test
