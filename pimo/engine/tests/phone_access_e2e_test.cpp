// The engine's phone access through vemo-server and simulated phones: the
// connection cases, a BRT backup of every id (decoded by Python's struct)
// restored into an empty phone (the three-element item as three chunk
// requests), a list backup, the run logs and the 90 % rules.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sarn.h>

#include "com/rpc/tests/test_processes.h"
#include "com/tests/temporary_folder.h"
#include "pimo/engine/PhoneAccess.h"
#include "pimo/engine/tests/recording_sink.h"
#include "platform/registry/registry_store.h"
#include "server/port_config_registry.h"
#include "sim/simulated_phone.h"

namespace vemo::pimo {
namespace {

using namespace std::chrono_literals;
using com::rpc::test::spawn;

using vemo::com::rpc::test::runCommand;

// Lowercase hex, two digits per byte with the high nibble first: {0x0A, 0xF1} gives 0af1, the form
// the oracle's lines use.
std::string hexOf(const std::uint8_t* bytes, std::size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (std::size_t i = 0; i < size; ++i) {
        hex += digits[bytes[i] >> 4];
        hex += digits[bytes[i] & 15];
    }
    return hex;
}

// Byte i is seed + 7 * i in eight bits, so filled(1, 4) is 1, 8, 15, 22. The read of item 1 below
// checks that 8.
std::vector<std::uint8_t> filled(std::uint8_t seed, std::size_t size)
{
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
    }
    return bytes;
}

// Plain items 1, 2 and 71, the read-only item 0, the inactive item 20, the
// indexed item 30 with three elements and 31 with one.
void fillStore(sim::NvStore& store)
{
    store.setItem(0, filled(0xE0, 4), true);
    store.setItem(1, filled(1, 128));
    store.setItem(2, filled(2, 16));
    store.setItem(71, filled(71, 128));
    store.setInactive(20);
    store.setIndexed(30);
    for (std::uint8_t index = 0; index < 3; ++index) {
        store.setElement(30, index, filled(static_cast<std::uint8_t>(0x30 + index), 127));
    }
    store.setIndexed(31);
    store.setElement(31, 0, filled(0x31, 127));
}

class PhoneAccessE2eTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Registry data and the run logs both go into the test's temporary folder.
        com::test::useStoreIn(folder_.path());
        // The system's waits shortened, with room left for a reply's time-out
        // (a 2 s NV read wait is 20 ms at 0.01, which a loaded machine misses).
        ::setenv("VEMO_TIME_SCALE", "0.1", 1);
        ::setenv("VEMO_LOG_DIR", folder_.path().c_str(), 1);
        platform::RegistryStore::closeHives();
        ASSERT_EQ(server::PortConfigRegistry::CreateKey(server::PortConfigRegistry::kPortsKey), S_OK);
        ASSERT_TRUE(com::rpc::test::keepRemoteCallBounds());
        // Each module registration and then the server registration must exit with 0 before any
        // phone starts.
        for (const char* module :
            {CRESH_PATH, KETRAN_PATH, GOSTEL_PATH, YORLEM_PATH, JASSIK_PATH, LURREL_PATH, ORVELMARSHAL_PATH}) {
            ASSERT_EQ(spawn({VEMO_REGSVR_PATH, module}).wait(), 0) << module;
        }
        ASSERT_EQ(spawn({VEMO_SERVER_PATH, "--register"}).wait(), 0);
    }
    void TearDown() override
    {
        // Teardown runs in order. Phone access objects disconnect first, then handles a test
        // opened itself are closed, so the server loses its last client and can end before the
        // phones go.
        for (auto& phoneAccess : accesses_) {
            phoneAccess->Disconnect();
        }
        accesses_.clear();
        for (SarnContextHandle handle : handles_) {
            SARN_ClosePhonePort(handle);
        }
        // The server ends once its last client has left; it must be gone
        // before the phones.
        const auto serverEnds = [](std::chrono::seconds bound) {
            return com::rpc::test::awaitServerStatus(VEMO_SERVER_PATH, false, bound);
        };
        // A server that still holds a port of an unplugged phone is asked to end.
        if (!serverEnds(3s)) {
            // The shutdown command goes through the server's program client, followed by a longer
            // wait.
            spawn({VEMO_SERVER_PROGRAM_CLIENT_PATH, "shutdown"}).wait();
            EXPECT_TRUE(serverEnds(30s)) << "the server did not end";
        }
        // phones_ owns the simulated phones, and clearing it stops them.
        phones_.clear();
        platform::RegistryStore::closeHives();
        ::unsetenv("VEMO_TIME_SCALE");
        ::unsetenv("VEMO_LOG_DIR");
    }

    // Starts a simulated phone whose fresh NV store is filled by fill, keeps it in phones_ and
    // adds its port to the port registry. The reference stays valid until TearDown. Failures are
    // recorded with EXPECT, so callers check HasFailure before going on. A flashable phone also
    // reports model 200 and reboots in 50 ms.
    sim::SimulatedPhone& phone(const std::function<void(sim::NvStore&)>& fill, bool flashable = false)
    {
        sim::SimulatedPhoneOptions options;
        options.control = false;
        if (flashable) {
            options.config.flashable = true;
            options.config.version.model = 200;
            options.config.buildId.mobileModel = 200;
            options.config.rebootTime = 50ms;
        }
        options.nv = sim::NvStore();
        fill(*options.nv);
        auto started = sim::SimulatedPhone::start(std::move(options));
        EXPECT_TRUE(started.ok()) << started.error().message();
        phones_.push_back(std::move(*started));
        EXPECT_EQ(server::PortConfigRegistry::AddPort(phones_.back()->portName()), S_OK);
        return *phones_.back();
    }

    // Each call makes a new CPhoneAccess that reports to the shared recording sink; TearDown
    // disconnects them all.
    CPhoneAccess& access()
    {
        accesses_.push_back(std::make_unique<CPhoneAccess>(&sink_));
        return *accesses_.back();
    }

    // The oracle's lines for a BRT file.
    std::string decoded(const std::string& brt) const
    {
        // brt_layout.py prints the file's items, and its output is compared with expectedFrom.
        return runCommand("/usr/bin/python3 " VEMO_PIMO_ENGINE_TEST_DIR "/brt_layout.py " + brt);
    }

    // What the oracle must print for a phone's store: every item that reads
    // with status 0, array items element by element with their status byte.
    static std::string expectedFrom(sim::SimulatedPhone& target, int highest)
    {
        // The store is read directly inside the phone's engine through withPhone, not over the
        // diagnostic port.
        return target.engine().withPhone([highest](sim::PhoneState& state) {
            std::string lines;
            for (int id = 0; id <= highest; ++id) {
                const auto item = static_cast<std::uint16_t>(id);
                sim::NvRecord record;
                // A plain item that reads done gives one line: the id, 128, then the record's hex.
                if (state.nv.read(item, record) == sim::kNvDone) {
                    lines += std::to_string(id) + " 128 " + hexOf(record.data(), record.size()) + "\n";
                    continue;
                }
                if (!state.nv.isIndexed(item)) {
                    continue;
                }
                std::vector<sim::NvRecord> elements;
                // Elements are read from index 0 up to the first one that is not done, with at
                // most 256.
                for (int index = 0; index < 256; ++index) {
                    if (state.nv.readElement(item, static_cast<std::uint8_t>(index), record) != sim::kNvDone) {
                        break;
                    }
                    elements.push_back(record);
                }
                // A lone element is written like a plain item, with all 128 of its record bytes,
                // the leading one included. Item 31 therefore shows as 31 128 00.
                if (elements.size() == 1) {
                    lines += std::to_string(id) + " 128 " + hexOf(elements[0].data(), 128) + "\n";
                } else if (!elements.empty()) {
                    std::string hex;
                    for (const auto& element : elements) {
                        // Each element adds its 127 bytes after the leading one, then a 00 byte.
                        // Three elements make 384 bytes, hence the 30 384 line.
                        hex += hexOf(element.data() + 1, 127) + "00";
                    }
                    lines += std::to_string(id) + " " + std::to_string(128 * elements.size()) + " " + hex + "\n";
                }
            }
            return lines;
        });
    }

    // Paths are relative to the test's folder, where VEMO_LOG_DIR also sends the run logs read
    // below.
    std::string path(const char* name) const { return (folder_.path() / name).string(); }
    std::string read(const char* name) const
    {
        std::ifstream in(folder_.path() / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    com::test::TemporaryFolder folder_{"vemo-pimo-phone-e2e"};
    std::vector<std::unique_ptr<sim::SimulatedPhone>> phones_;
    RecordingSink sink_;
    // Declared after sink_, so the accesses holding a pointer to the sink are destroyed before it.
    std::vector<std::unique_ptr<CPhoneAccess>> accesses_;
    // These are handles a test opened directly; TearDown closes any still listed.
    std::vector<SarnContextHandle> handles_;
};

TEST_F(PhoneAccessE2eTest, ConnectAttachAndDisconnect)
{
    sim::SimulatedPhone& target = phone(fillStore);
    ASSERT_FALSE(HasFailure());

    CPhoneAccess& first = access();
    // Connect returns 0 on success and sets the connect state to 1.
    EXPECT_EQ(first.Connect(target.portNumber(), false), 0);
    EXPECT_EQ(first.GetConnectState(), 1);
    EXPECT_TRUE(first.IsPhoneConnected());
    first.Disconnect();
    // Disconnect on a connection made by Connect closes and clears the handle.
    EXPECT_EQ(first.GetHandle(), nullptr);
    EXPECT_EQ(first.Connect(target.portNumber(), true), 0);
    first.Disconnect();

    // A handle of the caller's stays open and usable after Disconnect.
    SARN_SetServerMode(1);
    SarnContextHandle own = SARN_OpenPhonePort(static_cast<std::uint16_t>(target.portNumber()));
    ASSERT_NE(own, nullptr);
    // The handle is listed at once, so TearDown closes it if an assertion below ends the test
    // early.
    handles_.push_back(own);
    CPhoneAccess& attached = access();
    EXPECT_EQ(attached.Attach(own, false), 0);
    EXPECT_TRUE(attached.IsAttached());
    std::uint8_t data[128] = {};
    std::uint16_t status = 0xFFFF;
    EXPECT_TRUE(attached.ReadNvItem(1, data, sizeof data, status));
    EXPECT_EQ(status, 0);
    // Item 1 was filled with seed 1, so byte 1 is 1 + 7 = 8.
    EXPECT_EQ(data[1], 8);
    attached.Disconnect();
    // An attached handle stays the caller's: Disconnect leaves it in place, and the direct read
    // below still works.
    EXPECT_EQ(attached.GetHandle(), own);
    status = 0xFFFF;
    EXPECT_EQ(SARN_DIAG_NV_READ_F(own, 71, data, sizeof data, &status), 1);
    EXPECT_EQ(status, 0);
    SARN_ClosePhonePort(own);
    // Closed here and removed from the list, so TearDown does not close it again.
    handles_.clear();

    // A phone that no longer answers: -501, the handle kept until Disconnect.
    ASSERT_TRUE(target.unplug().ok());
    CPhoneAccess& gone = access();
    // After unplug, Connect returns -501 and the connect state becomes -1.
    EXPECT_EQ(gone.Connect(target.portNumber(), false), -501);
    EXPECT_EQ(gone.GetConnectState(), -1);
    EXPECT_NE(gone.GetHandle(), nullptr);
    gone.Disconnect();
    EXPECT_EQ(gone.GetHandle(), nullptr);

    // Back, so the server lets its port go when the test ends.
    ASSERT_TRUE(target.plugIn().ok());
}

TEST_F(PhoneAccessE2eTest, BrtBackupOfEveryIdRestoresIntoAnEmptyPhone)
{
    sim::SimulatedPhone& source = phone(fillStore);
    sim::SimulatedPhone& target = phone([](sim::NvStore&) {});
    ASSERT_FALSE(HasFailure());

    CPhoneAccess& first = access();
    ASSERT_EQ(first.Connect(source.portNumber(), false), 0);
    const std::string brt = path("phone.brt");
    // The third argument must never show in the run log, as checked below.
    ASSERT_EQ(first.BackupBrtAll(brt, 3600, "000000"), 1) << first.Backup().GetLastError();
    // Only ids up to 100 are compared, since fillStore sets nothing above 71.
    const std::string expected = expectedFrom(source, 100);
    EXPECT_EQ(decoded(brt), expected);
    EXPECT_NE(expected.find("30 384 "), std::string::npos);
    EXPECT_NE(expected.find("31 128 00"), std::string::npos);
    // The BRT file is left readable and writable by its owner only.
    EXPECT_EQ(std::filesystem::status(brt).permissions() & std::filesystem::perms::all,
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // Progress comes as a (range, position) pair, and the last must be 100 of 100.
    EXPECT_EQ(sink_.progress.back(), (std::pair<int, int>{100, 100}));

    // The run log: every id, the closing texts, never the service code.
    const std::string backupLog = read("BackupBRTAll.log");
    // rfind at 0 checks that the log starts with this text. Item 0 has no list name, hence Name
    // not available.
    EXPECT_EQ(backupLog.rfind("Backup mode\n\nName not available Id:0 result:1; status:0\n", 0), 0u) << backupLog;
    // Item 20 is inactive: its read gives status 5, yet the id is still logged with result 1.
    EXPECT_NE(backupLog.find("Name not available Id:20 result:1; status:5\n"), std::string::npos);
    EXPECT_NE(backupLog.find("Name not available Id:30 result:1; status:0\n"), std::string::npos);
    // 3601 ids were tried. Ids 0, 1, 2, 30, 31 and 71 give six items, and the other 3595, item 20
    // among them, were not initialized.
    EXPECT_NE(backupLog.find("\n3601 entries found in input file.\n3595 were not initialized.\n"
                             "In total 6 NV items were backuped.\n"),
        std::string::npos)
        << backupLog.substr(backupLog.size() - 200);
    EXPECT_EQ(backupLog.find("000000"), std::string::npos);
    first.Disconnect();

    CPhoneAccess& second = access();
    ASSERT_EQ(second.Connect(target.portNumber(), false), 0);
    // Clearing the recorded requests leaves only the restore's requests to inspect.
    target.engine().clearRequests();
    ASSERT_EQ(second.RestoreBrt(brt, ""), 1) << second.Backup().GetLastError();
    std::vector<int> chunkIndexes;
    for (const auto& request : target.engine().requests()) {
        // Only requests of this size and leading byte are counted. Byte 1 must name item 30, and
        // byte 3 holds the chunk index, which must run 0, 1, 2.
        if (request.bytes.size() == 134 && request.bytes[0] == 0x27) {
            EXPECT_EQ(request.bytes[1], 30);
            chunkIndexes.push_back(request.bytes[3]);
        }
    }
    EXPECT_EQ(chunkIndexes, (std::vector<int>{0, 1, 2}));
    const std::string restoreLog = read("RestoreBRT.log");
    // Restore lines carry no name, so each starts with a space before Id.
    EXPECT_EQ(restoreLog.rfind("Restore mode\n\n Id:0 result:1; status:0\n", 0), 0u) << restoreLog;
    // The six items that read with status 0 are found and all six are written; item 20 is not in
    // the file.
    EXPECT_NE(restoreLog.find("\n6 NV items found.\n6 successfuly downloaded to mobile.\n"), std::string::npos)
        << restoreLog;

    // A backup of the restored phone gives the same file.
    const std::string again = path("again.brt");
    // Cleared so that only the second backup's progress is counted.
    sink_.progress.clear();
    ASSERT_EQ(second.BackupBrtAll(again, 100, ""), 1);
    // Ids 0 to 100 give 101 reports, one per id.
    ASSERT_EQ(sink_.progress.size(), 101u);
    EXPECT_EQ(sink_.progress[49].second, 50);
    EXPECT_EQ(sink_.progress.back().second, 100);
    // Restoring and then backing up again reproduces the source phone's oracle lines exactly.
    EXPECT_EQ(decoded(again), expected);
}

TEST_F(PhoneAccessE2eTest, ListBackupAndTheNinetyPercentRules)
{
    sim::SimulatedPhone& source = phone(fillStore);
    ASSERT_FALSE(HasFailure());
    CPhoneAccess& phoneAccess = access();
    ASSERT_EQ(phoneAccess.Connect(source.portNumber(), false), 0);

    const std::string list = path("backup.csv");
    // Seven entries follow the header: CRLF line ends, a blank line that counts for nothing, First
    // with an empty field before id 1, an id padded with spaces and followed by an extra field,
    // and the inactive item 20.
    std::ofstream(list) << "Name;Id\r\nEsn;0\r\n\r\nFirst;;1\r\nArray;  30;x\r\nSingle;31\r\nBanner;71\r\n"
                           "Second;2\r\nOff;20\r\n";
    const std::string brt = path("list.brt");
    // 6 of 7 entries (85 %): a second run, again 85 %.
    EXPECT_EQ(phoneAccess.BackupBrtList(brt, list, ""), -1);
    const std::string listLog = read("BackupBRTList.log");
    EXPECT_NE(listLog.find("Array Id:30 result:1; status:0\n"), std::string::npos) << listLog;
    EXPECT_NE(listLog.find("Off Id:20 result:1; status:5\n"), std::string::npos) << listLog;
    EXPECT_NE(listLog.find("\n7 entries found in input file.\n1 were not initialized.\n"
                           "In total 6 NV items were backuped.\n"),
        std::string::npos)
        << listLog;
    // The file keeps the list's order.
    const auto sortedLines = [](const std::string& text) {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        std::sort(lines.begin(), lines.end());
        return lines;
    };
    // Both sides are sorted before comparing, since the oracle lists by id.
    EXPECT_EQ(sortedLines(decoded(brt)), sortedLines(expectedFrom(source, 100)));

    // A refused read in the first run (5 of 6, 83 %), none in the second.
    std::ofstream(list) << "Name;Id\nEsn;0\nFirst;1\nArray;30\nSingle;31\nBanner;71\nSecond;2\n";
    // The last argument is how many of item 1's reads are refused; here only the first run's read
    // is.
    source.engine().forceNvStatus(1, sim::kNvBadTarget, 1);
    // The first run reads 5 of 6, so a second run follows and reads all six, giving 1.
    EXPECT_EQ(phoneAccess.BackupBrtList(brt, list, ""), 1) << read("BackupBRTList.log");
    EXPECT_NE(read("BackupBRTList.log").find("In total 6 NV items were backuped."), std::string::npos);
    phoneAccess.Disconnect();

    sim::SimulatedPhone& target = phone([](sim::NvStore&) {});
    ASSERT_EQ(phoneAccess.Connect(target.portNumber(), false), 0);
    // A refused write in the first run (83 %), none in the second.
    target.engine().forceNvStatus(71, sim::kNvReadOnly, 1);
    EXPECT_EQ(phoneAccess.RestoreBrt(brt, ""), 1);
    EXPECT_NE(read("RestoreBRT.log").find("6 successfuly downloaded"), std::string::npos) << read("RestoreBRT.log");
    // Refusals in both runs: the second run's success is enough.
    target.engine().forceNvStatus(71, sim::kNvReadOnly, 2);
    EXPECT_EQ(phoneAccess.RestoreBrt(brt, ""), 1);
    EXPECT_NE(read("RestoreBRT.log").find("5 successfuly downloaded"), std::string::npos) << read("RestoreBRT.log");
}

// A CEFS image through the phone access object into a flashable phone:
// every progress event shows value * 100 / total, the status texts are the
// table's.
TEST_F(PhoneAccessE2eTest, CefsDownloadReportsProgressAndStatusTexts)
{
    // The programmer's start keeps clear of the port's polling only on the
    // system's own time scale; the agent finds the programmer in its data
    // folder (any bytes at its start address, as objcopy writes them).
    ::setenv("VEMO_TIME_SCALE", "1", 1);
    // The agent looks for the programmer HEX files in this data folder.
    const auto dataFolder = folder_.path() / "data";
    std::filesystem::create_directories(dataFolder);
    ::setenv("VEMO_DOWNLOAD_DATA_DIR", dataFolder.c_str(), 1);
    // Writes size bytes, byte i being i * 131 + 7 in eight bits, into the test folder and returns
    // the path.
    const auto write = [this](const char* name, std::size_t size) {
        std::vector<char> bytes(size);
        for (std::size_t i = 0; i < size; ++i) {
            bytes[i] = static_cast<char>(i * 131 + 7);
        }
        std::ofstream(path(name), std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
        return path(name);
    };
    const std::string programmer = write("programmer.bin", 3000);
    for (const char* name : {"modelprg_e.hex", "armprg.hex"}) {
        const std::string hex = (dataFolder / name).string();
        // objcopy prints nothing on success, so any output means it failed, and the test is
        // skipped with that text.
        const std::string made = runCommand(
            "objcopy -I binary -O ihex --change-addresses 0x1F0000 --set-start 0x4 " + programmer + " " + hex);
        if (!made.empty()) {
            GTEST_SKIP() << "objcopy is needed for the programmer's HEX file: " << made;
        }
        std::ifstream in(hex);
        const std::string records((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The file is written again with one fixed record put in front of objcopy's records.
        std::ofstream(hex) << ":020000040000FA\n" << records;
    }

    // A flashable phone that starts from the default NV store.
    sim::SimulatedPhone& target = phone([](sim::NvStore& store) { store = sim::NvStore::defaults(); }, true);
    ASSERT_FALSE(HasFailure());
    CPhoneAccess& phoneAccess = access();
    ASSERT_EQ(phoneAccess.Connect(target.portNumber(), false), 0);
    const std::string cefs = write("cefs.mbn", 30000);
    const std::string table = write("cefs-partition.mbn", 300);
    // UploadCefsFile takes the image and the partition table. On failure GetDownloadError fills
    // why, which the assertion prints.
    const bool loaded = phoneAccess.UploadCefsFile(cefs.c_str(), table.c_str());
    bool error = false;
    char why[512] = {};
    phoneAccess.GetDownloadError(error, why, sizeof why);
    ASSERT_TRUE(loaded) << why;
    ASSERT_FALSE(sink_.progress.empty());
    // Every progress event has range 100 and a position from 0 to 100.
    for (const auto& [range, position] : sink_.progress) {
        EXPECT_EQ(range, 100);
        EXPECT_GE(position, 0);
        EXPECT_LE(position, 100);
    }
    EXPECT_EQ(sink_.progress.back().second, 100);
    // DownloadTotal is static and equals the image's 30000 bytes, not the table's 300.
    EXPECT_EQ(CPhoneAccess::DownloadTotal(), 30000u);
    ASSERT_FALSE(sink_.progressTexts.empty());
    for (const std::string& text : sink_.progressTexts) {
        EXPECT_NE(text, "unknow status");
    }
    // Every line the sink records must be a progress text, in the same order.
    EXPECT_EQ(sink_.lines, sink_.progressTexts);
    // The phone is still connected after the download.
    EXPECT_EQ(phoneAccess.GetConnectState(), 1);
    // The phone's flash store must hold partition 12 once the download is done.
    const bool held = target.engine().withPhone(
        [](sim::PhoneState& state) { return state.flash.store.partition(12) != nullptr; });
    EXPECT_TRUE(held);
    ::unsetenv("VEMO_DOWNLOAD_DATA_DIR");
}

} // namespace
} // namespace vemo::pimo
