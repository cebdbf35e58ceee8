// The WinCE image download on the real port and phone components and the
// simulated phone's streaming programmer: a record image of several
// regions lands byte for byte in the phone's flash, the phone is waited
// for after its reset, and a phone outside stream-download mode is refused
// before anything is sent. The error log is cleared, and a bundle's final
// reset made, only when the request asks for it.
#include <cstdlib>
#include <fstream>

#include "com/memory_stream.h"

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
        out.write(reinterpret_cast<const char*>(region.bytes.data()),
            static_cast<std::streamsize>(region.bytes.size()));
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
    // Zips `names` of `folder` into the data folder's `bundle` with Python's
    // zipfile.
    void zipBundle(const std::filesystem::path& folder, const std::string& bundle, const std::string& names)
    {
        const char* configured = std::getenv("VEMO_TEST_PYTHON");
        const std::string python = configured != nullptr && *configured != '\0' ? configured : "/usr/bin/python3";
        const std::string zip = "cd '" + folder.string() + "' && " + python + " -m zipfile -c '"
            + (root_ / "data" / bundle).string() + "' " + names;
        ASSERT_EQ(std::system(zip.c_str()), 0) << zip;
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
    // The download runs on the agent's own times: its waits for the phone's
    // answers must hold a loaded machine, and its 30 s after the reset its
    // reboot and detection (bounds only: each wait ends when the phone does).
    platform::setTimeScale(1.0);
    ASSERT_EQ(requests->StartLocalDownload(com::Bstr("phone.bin").get(), nullptr, 0, nullptr, 0, 0, 0, 0, 0), S_OK);
    server->join();
    const auto events = downloadEvents();
    const std::vector<std::pair<ULONG, ULONG>> expected = {{612, 0}, {182, 0}, {182, 0},
        {events.size() > 3 ? events[3].values.at(0) : 0, 0}, {142, 0}, {113, 0}};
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

TEST_F(WinCeDownloadTest, ABundleFlashesTheImageThenLoadsTheEfsAndResets)
{
    // The bundle's files, zipped by Python's zipfile.
    const auto files = root_ / "bundle-files";
    std::filesystem::create_directories(files / "efs");
    const std::vector<Region> regions = {{0x1000, pattern(2048, 5)}, {0x40000, pattern(700, 6)}};
    writeRecordImage(files / "cebundle.bin", regions);
    std::ofstream(files / "efs.cfg") << "!VERSION EFS CFG 1.0\n"
                                        "+apps\\ UNRESTRICTED\n"
                                        "=efs\nsettings.txt\n"
                                        "+links\\ REMOTE\n"
                                        "big.bin\n";
    std::ofstream(files / "efs" / "settings.txt") << "volume=3\n";
    std::ofstream(files / "efs" / "big.bin") << "remote data";
    zipBundle(files, "cebundle.hxb", "cebundle.bin efs.cfg efs");
    ASSERT_FALSE(HasFatalFailure());

    enterStreamMode();
    platform::setTimeScale(1.0); // as above
    ASSERT_EQ(requests->StartLocalDownload(com::Bstr("cebundle.hxb").get(), nullptr, 0, nullptr, 0, 0, 0, 0, 0), S_OK);
    server->join();

    const auto steps = codes(downloadEvents());
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.front(), (std::pair<ULONG, ULONG>{250, 0}));
    EXPECT_EQ(steps.back(), (std::pair<ULONG, ULONG>{113, 0}));
    EXPECT_NE(std::find(steps.begin(), steps.end(), std::pair<ULONG, ULONG>{137, 0}), steps.end()); // the reset
    for (const Region& region : regions) {
        const auto stored = engine().withPhone(
            [&](sim::PhoneState& state) { return state.flash.store.readLinear(region.address, region.bytes.size()); });
        ASSERT_TRUE(stored);
        EXPECT_TRUE(*stored == sim::Bytes(region.bytes.begin(), region.bytes.end()));
    }
    // The WinCE image holds no remote file: each is reported, the load goes on.
    std::vector<std::pair<std::vector<ULONG>, std::string>> load;
    for (const auto& event : recorder->events()) {
        if (event.name == "NvBackupEvent") {
            load.emplace_back(event.values, event.text);
        }
    }
    const std::vector<std::pair<std::vector<ULONG>, std::string>> expected = {
        {{249, 0, 25, 0}, ""},
        {{249, 255, 50, 1}, "links/big.bin"},
        {{249, 0, 50, 1}, ""},
        {{249, 0, 75, 0}, ""},
        {{249, 0, 100, 1}, ""},
    };
    EXPECT_EQ(load, expected);
    // Read back through the phone's EFS module.
    com::ComPtr<IOrvelPhoneModule> module;
    ASSERT_EQ(phone->GetPhoneModule(pmEfs, 0, module.GetAddressOf()), S_OK);
    com::ComPtr<IOrvelModEfs> efs;
    ASSERT_EQ(module.As(&efs), S_OK);
    com::ComPtr<IStream> stream;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.GetAddressOf()), S_OK);
    ULONG size = 0;
    ASSERT_EQ(efs->ReadFile(com::Bstr("apps/settings.txt").get(), &size, stream.Get()), S_OK);
    std::string content(size, '\0');
    LARGE_INTEGER start{};
    stream->Seek(start, STREAM_SEEK_SET, nullptr);
    ULONG read = 0;
    stream->Read(content.data(), size, &read);
    EXPECT_EQ(content, "volume=3\n");
}

TEST_F(WinCeDownloadTest, TheErrorLogIsClearedAndThePhoneResetOnlyWhenAsked)
{
    // A plain image and a bundle of one, zipped by Python's zipfile.
    const std::vector<Region> regions = {{0x2000, pattern(1500, 7)}};
    writeRecordImage(root_ / "data" / "plain.bin", regions);
    const auto files = root_ / "bundle-files";
    std::filesystem::create_directories(files / "efs");
    writeRecordImage(files / "ce.bin", regions);
    std::ofstream(files / "efs.cfg") << "!VERSION EFS CFG 1.0\n+apps\\\n=efs\nmode.txt\n";
    std::ofstream(files / "efs" / "mode.txt") << "ce\n";
    zipBundle(files, "ce.hxb", "ce.bin efs.cfg efs");
    ASSERT_FALSE(HasFatalFailure());
    const sim::Bytes noted = engine().withPhone([](sim::PhoneState& state) { return state.errorRecord; });
    ASSERT_NE(noted, sim::Bytes(noted.size(), 0)) << "the phone starts with errors noted";

    const struct {
        const char* file;
        LONG clearErrorLog;
        LONG skipReset;
        bool cleared;
        bool finalReset; // the bundle's reset of the agent, besides the programmer's own
    } cases[] = {
        {"plain.bin", 1, 0, true, false},
        {"ce.hxb", 1, 1, true, false},
        {"ce.hxb", 0, 0, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " clearErrorLog=" + std::to_string(c.clearErrorLog)
            + " skipReset=" + std::to_string(c.skipReset));
        engine().withPhone([&](sim::PhoneState& state) { state.errorRecord = noted; });
        enterStreamMode();
        const unsigned rebootsBefore = engine().withPhone([](sim::PhoneState& state) { return state.reboots; });
        engine().clearRequests();
        recorder->clear();
        platform::setTimeScale(1.0); // as above
        ASSERT_EQ(requests->StartLocalDownload(com::Bstr(c.file).get(), nullptr, c.clearErrorLog, nullptr, 0,
                      c.skipReset, 0, 0, 0),
            S_OK);
        server->join();

        const auto steps = codes(downloadEvents());
        ASSERT_FALSE(steps.empty());
        EXPECT_EQ(steps.back(), (std::pair<ULONG, ULONG>{113, 0}));
        EXPECT_EQ(std::count(steps.begin(), steps.end(), std::pair<ULONG, ULONG>{137, 0}), c.finalReset ? 1 : 0);
        std::size_t clears = 0;
        for (const auto& request : engine().requests()) {
            clears += request.bytes == sim::Bytes{0x2B, 0xFF} ? 1 : 0;
        }
        EXPECT_EQ(clears, c.cleared ? 1u : 0u) << "requests to clear the error log";
        const sim::Bytes record = engine().withPhone([](sim::PhoneState& state) { return state.errorRecord; });
        EXPECT_EQ(record == noted, !c.cleared) << "the phone's error log";
        EXPECT_EQ(record == sim::Bytes(noted.size(), 0), c.cleared);
        // The programmer's reset after the image, and the bundle's own only
        // when not skipped.
        const unsigned reboots = engine().withPhone([](sim::PhoneState& state) { return state.reboots; });
        EXPECT_EQ(reboots - rebootsBefore, c.finalReset ? 2u : 1u);
        EXPECT_TRUE(waitForPhoneMode(modeDiagnostic)) << "the phone is back in diagnostic mode";
    }
}

} // namespace
} // namespace vemo::download::test
